/*
 * Starts the simulator that stands in for real instruments, over GPIB or serial according to the
 * command line's connection. For GPIB it finds the simulated library, passes the addresses and the
 * library path through environment variables, loads the control entry and wraps it in a Simulator.
 * The variables are set before the library is loaded, and that order has to stay. The controls
 * from the command line are applied last, so a caller receives a simulator that is already set up.
 */
#include "sim_mode.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "gpib/kt5241sim_gpib.h"
#include "sim_system.h"

#ifndef KT5241_TOOL_SIM_GPIB_FILE
#define KT5241_TOOL_SIM_GPIB_FILE "libkt5241sim_gpib.so"
#endif
// The installed simulated GPIB library's directory seen from the installed
// program's.
#ifndef KT5241_TOOL_BIN_TO_SIM_GPIB_DIR
#define KT5241_TOOL_BIN_TO_SIM_GPIB_DIR "../lib/kt5241"
#endif

namespace kt5241::tool {

namespace {

// The simulated library's control entry, loaded at run time: the tool only
// takes its type from the library's header.
using ControlEntry = decltype(&kt5241sim_gpib_control);
// Looked up as text at run time, so the compiler does not check it against the function named in
// the alias above; change both together.
constexpr const char kControlEntry[] = "kt5241sim_gpib_control";

// Cuts at the last slash of either kind: /opt/kt/bin/kt5241 gives /opt/kt/bin, and a bare file
// name gives the current directory.
std::string programDirectory() {
    const std::string text = sim_system::programFile();
    std::size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

// Actually opens the file, so one that exists but may not be read is passed over too.
bool readable(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, and an empty text gives none.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

class GpibSimulator : public Simulator {
public:
    GpibSimulator(int address, ControlEntry entry) : address_(address), entry_(entry) {}

    std::string description() const override {
        return "a simulated source at GPIB address " + std::to_string(address_);
    }

    bool control(const std::string &request, std::string &reply) override {
        // 65536 zeroed bytes, so the reply is an empty string if the entry writes nothing. A
        // negative length means the request was refused, and the reply is handed back in that case
        // as well.
        std::vector<char> buffer(1 << 16);
        int length = entry_(request.c_str(), buffer.data(), static_cast<int>(buffer.size()));
        reply.assign(buffer.data());
        return length >= 0;
    }

    // Asks for the length without a buffer, fetches the log, and only then clears it; clearing
    // earlier would lose the messages.
    std::vector<std::string> takeMessages() override {
        const std::string pad = std::to_string(address_);
        // "log" changes nothing, so it may be asked again with room enough.
        int length = entry_(("log " + pad).c_str(), nullptr, 0);
        if (length < 0) return {};
        // One byte more than the reported length, for the terminating zero: a log of 9 characters
        // gets 10 bytes.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        entry_(("log " + pad).c_str(), buffer.data(), static_cast<int>(buffer.size()));
        entry_(("clear-log " + pad).c_str(), nullptr, 0);
        return lines(buffer.data());
    }

private:
    int address_;
    ControlEntry entry_;
};

std::unique_ptr<Simulator> startGpib(const Invocation &invocation, std::string &error) {
    std::string path;
    // The first readable candidate wins, so the order of the list is the order of preference.
    for (const std::string &candidate : simulatedGpibLibraryCandidates(invocation.sim.gpibLibrary)) {
        if (readable(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        error = "the simulated GPIB library is not found (looked for";
        for (const std::string &candidate : simulatedGpibLibraryCandidates(invocation.sim.gpibLibrary))
            error += " " + candidate;
        error += "); name it with --sim-gpib-library or KT5241_SIM_GPIB_LIBRARY";
        return nullptr;
    }
    // Settings of the caller's own come after the addresses, so they win.
    // The instruments serve names (--instrument) are all there; the log is
    // the first one's.
    const int address = simulatedInstruments(invocation).front().gpibAddress;
    std::string settings = "addresses=";
    // The comma is left out only directly after the equals sign: addresses 5 and 7 give
    // "addresses=5,7".
    for (const Connection &c : simulatedInstruments(invocation))
        settings += (settings.back() == '=' ? "" : ",") + std::to_string(c.gpibAddress);
    // The caller's value is copied into `settings` before the same variable is overwritten below.
    if (const char *own = std::getenv("KT5241_SIM_GPIB"); own && *own) settings += ";" + std::string(own);
    if (!sim_system::setVariable("KT5241_SIM_GPIB", settings) ||
        !sim_system::setVariable("KT5241_GPIB_LIBRARY", path)) {
        error = "cannot set the environment for the simulated GPIB library";
        return nullptr;
    }
    // The driver loads the same file when it first opens an instrument and
    // then shares this copy; the tool only uses its control entry.
    void *symbol = sim_system::loadEntry(path, kControlEntry);
    if (!symbol) {
        error = "cannot load the simulated GPIB library " + path;
        return nullptr;
    }
    return std::make_unique<GpibSimulator>(address, reinterpret_cast<ControlEntry>(symbol));
}

}  // namespace

// Never empty, which startGpib relies on when it takes the first entry.
std::vector<Connection> simulatedInstruments(const Invocation &invocation) {
    return invocation.instruments.empty() ? std::vector<Connection>{invocation.connection} : invocation.instruments;
}

// A library named by the option, or else by the environment, is the only candidate: if it cannot
// be read, the start fails instead of silently using another one.
std::vector<std::string> simulatedGpibLibraryCandidates(const std::string &option) {
    if (!option.empty()) return {option};
    if (const char *path = std::getenv("KT5241_SIM_GPIB_LIBRARY"); path && *path) return {path};
    const std::string directory = programDirectory();
    std::string installed = KT5241_TOOL_BIN_TO_SIM_GPIB_DIR;
    const char separator = sim_system::pathSeparator();
    for (char &c : installed)
        if (c == '/') c = separator;
    // With the default names, a program in /opt/kt/bin looks beside itself first, then in
    // /opt/kt/bin/../lib/kt5241.
    return {directory + separator + KT5241_TOOL_SIM_GPIB_FILE,
            directory + separator + installed + separator + KT5241_TOOL_SIM_GPIB_FILE};
}

std::unique_ptr<Simulator> startSimulator(const Invocation &invocation, std::string &error) {
    std::unique_ptr<Simulator> simulator = invocation.connection.link == Link::Gpib
                                               ? startGpib(invocation, error)
                                               : sim_system::startSerial(invocation, error);
    if (!simulator) return nullptr;
    // Applied in the order given; the first refusal ends the start, and the simulator is destroyed
    // on return.
    for (const std::string &request : invocation.sim.controls) {
        std::string reply;
        if (!simulator->control(request, reply)) {
            error = "the simulator refused --sim-control '";
            error.append(request).append("': ").append(reply);
            return nullptr;
        }
    }
    return simulator;
}

}  // namespace kt5241::tool
