/*
 * Runs the tool against a simulated instrument and reports what reached it. Over GPIB the
 * simulator is a library configured through the environment, and its trace file is the record;
 * over serial a separate process lives as long as the bench and keeps a log as well. toolRaw
 * resets or marks these records before it starts the tool, so messages and linkTouched speak of
 * the last run and must be called after it.
 */
#include "bench.h"

#include <unistd.h>

#include <algorithm>

namespace kt5241::tool_test {

const char *linkName(LinkKind link) { return link == LinkKind::Gpib ? "Gpib" : "Serial"; }

Bench::Bench(LinkKind link, std::string gpibSettings, std::vector<std::string> simOptions)
    : link_(link), gpibSettings_(std::move(gpibSettings)), trace_(dir_.file("trace")) {
    // The trace path needs dir_, which is declared before trace_. simulator_ is declared last, so
    // it is destroyed first, while its directory still exists.
    if (link_ == LinkKind::Serial) {
        simOptions.insert(simOptions.end(), {"--trace", trace_});
        simulator_ = std::make_unique<SimulatorProcess>(simOptions);
    }
}

Environment Bench::environment() const {
    if (link_ == LinkKind::Gpib)
        return {{"KT5241_GPIB_LIBRARY", simulatedGpibLibrary()},
                {"KT5241_SIM_GPIB", gpibSettings_ + ";trace=" + trace_}};
    return {{"KT5241_COM1", simulator_->devicePath()}};
}

std::vector<std::string> Bench::connection() const {
    if (link_ == LinkKind::Gpib) return {"--gpib", "5"};
    return {"--serial", "COM1"};
}

Result Bench::toolRaw(const std::vector<std::string> &args, const std::string &input) {
    if (link_ == LinkKind::Gpib) {
        unlink(trace_.c_str());
    } else {
        std::vector<std::string> reply;
        simulator_->request("clear-log 1,2", reply);  // refused when no instrument is there
        // The simulator process goes on writing to the same trace from run to run, so its length
        // is noted instead of deleting it. linkTouched searches from this point, past whatever
        // earlier runs left.
        traceSeen_ = readFile(trace_).size();
    }
    return runTool(args, environment(), input);
}

Result Bench::tool(const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> all = connection();
    all.insert(all.end(), args.begin(), args.end());
    return toolRaw(all, input);
}

std::vector<std::string> Bench::messages() {
    if (link_ == LinkKind::Gpib) return gpibMessagesFromTrace(readFile(trace_));
    return simulator_->log();
}

bool Bench::linkTouched() {
    if (link_ == LinkKind::Gpib) return traceHasCalls(readFile(trace_));
    // Any byte from the driver's side of the line since the run began.
    return readFile(trace_).find(" recv ", traceSeen_) != std::string::npos;
}

std::vector<std::string> withoutStatusQueries(const std::vector<std::string> &messages) {
    std::vector<std::string> out;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(out),
                 [](const std::string &m) { return m != "*ESR?" && m != "STAT:QUES:COND?"; });
    return out;
}

}  // namespace kt5241::tool_test
