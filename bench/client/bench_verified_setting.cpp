// kt5241_bench_verified_setting: what a verified setting costs through the
// instrument client, in messages on the line and in wall time, over GPIB
// (the simulated NI-488.2 library, which the driver loads itself) and over
// RS-232 (the serial simulator on a pseudo-terminal, paced at the baud
// rate), beside the driver's own call.
//
//   kt5241_bench_verified_setting [--repetitions=N] [--baud=9600] [--markdown]
//
// Cases, each a setting of the output voltage (and one configuration):
//   driver          kt5241_set_volt_value alone (over GPIB with the driver's
//                   own *ESR? check, over RS-232 with none)
//   client, clean   the client's verified setting when it knows the status
//                   is clean: no reading before it
//   client, after   the same right after an unverified message: "*ESR?" is
//                   read first (one exchange)
//   client, error   the same after a message that left an error: the error
//                   queue is read too (the entry and the final code 0)
//   config, clean   kt5241_set_volt_config verified by the client
// A row gives the messages the instrument received per setting (from the
// simulator's log) and the median and 90th percentile of the wall time.
// Times are printed, never judged.
#include <dlfcn.h>
#include <kt5241.h>
#include <kt5241/client/instrument.h>
#include <kt5241/client/units.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "serial/serial_simulator.h"
#include "support/simulated_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using kt5241::client::Instrument;
using kt5241::client::Verdict;

using Options = kt5241::bench::SimulatedRunOptions;

struct Row {
    std::string link, setting;
    double messages = 0.0;
    double median = 0.0, p90 = 0.0;  // ms
};

// The simulated instrument of one link: its control requests.
class Line {
public:
    virtual ~Line() = default;
    virtual bool control(const std::string &request, std::string &reply) = 0;
    virtual std::string instrument() const = 0;  // as the control requests name it

    // The messages the instrument received since the last call.
    int takeCount() {
        std::string reply, cleared;
        control("log " + instrument(), reply);
        control("clear-log " + instrument(), cleared);
        std::istringstream lines(reply);
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "ok") ++count;
        return count;
    }
};

using ControlEntry = int (*)(const char *, char *, int);

class GpibLine : public Line {
public:
    explicit GpibLine(ControlEntry entry) : entry_(entry) {}
    bool control(const std::string &request, std::string &reply) override {
        char text[65536] = {};
        const bool ok = entry_(request.c_str(), text, static_cast<int>(sizeof text)) >= 0;
        reply = text;
        return ok;
    }
    std::string instrument() const override { return "5"; }

private:
    ControlEntry entry_;
};

class SerialLine : public Line {
public:
    explicit SerialLine(kt5241::sim::SerialSimulator &simulator) : simulator_(simulator) {}
    bool control(const std::string &request, std::string &reply) override { return simulator_.control(request, reply); }
    std::string instrument() const override { return "1,2"; }

private:
    kt5241::sim::SerialSimulator &simulator_;
};

// Runs `setting` after `prepare` (not timed) and counts what reached the
// instrument; false when a setting did not come out as expected.
bool measure(Line &line, const std::string &link, const std::string &name, int repetitions,
             const std::function<void()> &prepare, const std::function<bool()> &setting, std::vector<Row> &rows) {
    std::vector<double> times;
    int messages = 0;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        line.takeCount();
        const Clock::time_point start = Clock::now();
        if (!setting()) {
            std::fprintf(stderr, "%s, %s: the setting did not come out as expected\n", link.c_str(), name.c_str());
            return false;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        messages += line.takeCount();
    }
    rows.push_back({link, name, static_cast<double>(messages) / repetitions, kt5241::bench::nearestRank(times, 0.5),
                    kt5241::bench::nearestRank(times, 0.9)});
    return true;
}

bool benchLink(Line &line, Instrument &instrument, const std::string &link, const Options &options,
               std::vector<Row> &rows) {
    const int id = instrument.id();
    const auto volts =
        kt5241::client::chooseUnit(kt5241::client::Dimension::Voltage, *kt5241::client::parseDecimal("1.5"));
    auto nothing = [] {};
    auto harmless = [&] { instrument.send("SOUR:VOLT:RANG 10V", false); };
    auto unverified = [&] { instrument.send("FOO", false); };
    auto clean = [&] { instrument.setValue(*volts, true); };
    auto applied = [&] { return instrument.setValue(*volts, true).verdict == Verdict::APPLIED; };
    return measure(line, link, "driver: kt5241_set_volt_value", options.repetitions, nothing,
                   [&] { return kt5241_set_volt_value(id, 1.5, 2) == 0; }, rows) &&
           measure(line, link, "client: verified, status known clean", options.repetitions, clean, applied, rows) &&
           measure(line, link, "client: verified, after an unverified message", options.repetitions, harmless,
                   applied, rows) &&
           measure(line, link, "client: verified, after an error left before", options.repetitions, unverified,
                   [&] {
                       const kt5241::client::SettingOutcome o = instrument.setValue(*volts, true);
                       return o.verdict == Verdict::APPLIED && o.earlier.any();
                   },
                   rows) &&
           measure(line, link, "client: configuration verified, known clean", options.repetitions, clean,
                   [&] { return instrument.configureVoltage({4, 50.0, 0}, true).verdict == Verdict::APPLIED; }, rows);
}

bool benchGpib(const Options &options, std::vector<Row> &rows) {
    void *library = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW);
    const auto entry = library ? reinterpret_cast<ControlEntry>(dlsym(library, "kt5241sim_gpib_control")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "the simulated GPIB library does not load: %s\n", KT5241SIM_GPIB_FILE);
        return false;
    }
    GpibLine line(entry);
    const std::unique_ptr<Instrument> instrument = kt5241::bench::openSimulatedGpib(KT5241SIM_GPIB_FILE);
    return instrument && benchLink(line, *instrument, "GPIB", options, rows);
}

bool benchSerial(const Options &options, std::vector<Row> &rows) {
    kt5241::sim::SerialOptions settings;
    settings.baud = options.baud;
    kt5241::sim::SerialSimulator simulator(settings);
    SerialLine line(simulator);
    const std::unique_ptr<Instrument> instrument = kt5241::bench::openSimulatedSerial(simulator, options.baud);
    return instrument && benchLink(line, *instrument, "RS-232 " + std::to_string(options.baud), options, rows);
}

void print(const std::vector<Row> &rows, bool markdown) {
    if (markdown) {
        std::printf("| link | setting | messages | median (ms) | p90 (ms) |\n|---|---|---:|---:|---:|\n");
        for (const Row &r : rows)
            std::printf("| %s | %s | %.1f | %.2f | %.2f |\n", r.link.c_str(), r.setting.c_str(), r.messages, r.median,
                        r.p90);
        return;
    }
    for (const Row &r : rows)
        std::printf("%-12s %-48s %5.1f messages  median %8.2f ms  p90 %8.2f ms\n", r.link.c_str(), r.setting.c_str(),
                    r.messages, r.median, r.p90);
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = kt5241::bench::parseSimulatedRunOptions(argc, argv, {20, 9600, false});
    std::vector<Row> rows;
    const bool ok = benchGpib(options, rows) && benchSerial(options, rows);
    print(rows, options.markdown);
    return ok ? 0 : 1;
}
