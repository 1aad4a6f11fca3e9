// Over RS-232: the driver opens a pseudo-terminal as COM1 with the serial
// simulator on the other end, every byte paced at 10 bit times, the block
// check on.  The floor: 10 bit times for every byte on the line in either
// direction, plus 0.01 s after every select reply:
//   select  frame (text, line feed and 10 framing bytes with the block
//           check) + the reply byte (ACK)
//   poll    poll frame (8) + answer block (STX, text, ETX, block check) +
//           the driver's ACK + the closing EOT.
// The plain C client and the pyserial client take turns with the driver.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cases.h"
#include "kt5241.h"
#include "serial/serial_simulator.h"
#include "support/plain_client.h"
#include "support/pyserial_runner.h"

namespace kt5241::bench::wall {
namespace {

constexpr int kComPort = 1;
// Bounds only the waits of an instrument that does not answer; the
// simulator always answers here.
constexpr double kPortTimeout = 1.0;
constexpr std::size_t kSelectFraming = 10;  // EOT, 4 address digits, "sr", STX, ETX, block check
constexpr std::size_t kPollFrame = 8;       // EOT, 4 address digits, "po", ENQ
constexpr std::size_t kBlockFraming = 3;    // STX, ETX, block check

const char kVoltCommand[] = "SOUR:VOLT 1.5V";
const char kVoltQuery[] = "SOUR:VOLT?";
const char kIdnQuery[] = "*IDN?";

// Bytes on the line of a select exchange: the text with the line feed the
// driver appends, the framing, the reply.  One pause follows the reply.
std::size_t selectBytes(std::size_t textBytes) { return textBytes + 1 + kSelectFraming + 1; }

// Of a poll exchange: the poll frame, the answer block, the driver's ACK and
// the closing EOT.
std::size_t pollBytes(std::size_t answerBytes) { return kPollFrame + answerBytes + kBlockFraming + 1 + 1; }

// The driver's instrument on the simulated line.
struct Driver {
    int baud = 0;
    int id = 0;
    char answer[kt5241_MAX_CMD] = "";

    bool open() {
        char idn[kt5241_MAX_CMD] = "";
        const int status = kt5241_init_serial(kComPort, baud, kPortTimeout, 1, kGroup, kUser, idn, 0, &id);
        if (status != 0) failure("kt5241_init_serial: status " + std::to_string(status));
        return status == 0;
    }
    int query(const char *message, const std::string &expected) {
        const int result = kt5241_receive_scpi(id, message, answer);
        if (result == 0 && expected.compare(0, expected.size() - 2, answer) != 0)
            failure(std::string(message) + ": answer \"" + answer + "\"");
        return result;
    }
};

// The cases, with the setting's message as the driver formats it, taken
// from a first call.  Every answer ends with CR LF, which the driver keeps
// back from its caller.
bool serialCases(Driver &driver, sim::Instrument &model, std::vector<Case> &cases) {
    model.clearLog();
    if (kt5241_set_volt_value(driver.id, 1.5, 2) != 0 || model.log().size() != 1) {
        failure("kt5241_set_volt_value over RS-232");
        return false;
    }
    const std::string valueMessage = model.log().front();
    const std::string voltAnswer = sim::formatNr3(1.5) + "\r\n";
    const std::string idnAnswer = model.identity() + "\r\n";
    Driver *d = &driver;
    cases.push_back({"send_scpi \"SOUR:VOLT 1.5V\"", [d] { return kt5241_send_scpi(d->id, kVoltCommand); }, 1,
                     selectBytes(std::strlen(kVoltCommand)), kSelectReplyPause, "send", kVoltCommand});
    // Acknowledged at once, so no status check follows over this link.
    cases.push_back({"set_volt_value 1.5 V", [d] { return kt5241_set_volt_value(d->id, 1.5, 2); }, 1,
                     selectBytes(valueMessage.size()), kSelectReplyPause, "send", valueMessage});
    cases.push_back({"receive_scpi \"SOUR:VOLT?\"", [d, voltAnswer] { return d->query(kVoltQuery, voltAnswer); }, 1,
                     selectBytes(std::strlen(kVoltQuery)) + pollBytes(voltAnswer.size()), kSelectReplyPause, "query",
                     kVoltQuery});
    cases.push_back({"receive_scpi \"*IDN?\"", [d, idnAnswer] { return d->query(kIdnQuery, idnAnswer); }, 1,
                     selectBytes(std::strlen(kIdnQuery)) + pollBytes(idnAnswer.size()), kSelectReplyPause, "query",
                     kIdnQuery});
    return true;
}

}  // namespace

void benchSerial(int baud, const Options &options, std::vector<Result> &results) {
    sim::SerialOptions line;
    line.baud = baud;
    line.busyWait = options.busySimulator;
    line.instruments = {sim::SerialInstrumentConfig{kGroup, kUser, true, "", 1000.0}};
    sim::SerialSimulator simulator(line);
    try {
        simulator.start();
    } catch (const std::exception &e) {
        return failure(std::string("serial simulator: ") + e.what());
    }
    setenv("KT5241_COM1", simulator.devicePath().c_str(), 1);
    sim::Instrument &model = simulator.instrument(kGroup, kUser);
    const auto clearLog = [&model] { model.clearLog(); };
    const auto executed = [&model] { return model.log().size(); };

    Driver driver;
    driver.baud = baud;
    std::vector<Case> cases;
    if (!driver.open() || !serialCases(driver, model, cases)) return;

    const std::string link = "RS-232 " + std::to_string(baud);
    const int phases = std::min(options.phases, options.repetitions);
    bool pyserial = !options.python.empty();
    for (int phase = 0; phase < phases && !failed(); ++phase) {
        const int before = options.repetitions * phase / phases;
        const Rounds rounds{options.warmup, options.repetitions * (phase + 1) / phases - before};
        if (phase > 0 && !driver.open()) break;
        measure(link, cases, rounds, clearLog, executed);
        // The driver's instrument is closed before another program takes the line.
        kt5241_close(driver.id);
        if (!failed() && options.plainClient)
            runPlainClient(link, simulator.devicePath(), baud, cases, rounds, clearLog, executed);
        if (!failed() && pyserial)
            pyserial = runPyserialClient(link, simulator.devicePath(), baud, cases, rounds, options, clearLog, executed);
    }
    summarise(link, 10.0 / baud, kSerialRatioGoal, cases, results);
    simulator.stop();
}

}  // namespace kt5241::bench::wall
