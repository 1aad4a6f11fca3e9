#include "sim_mode.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "serial/serial_simulator.h"
#endif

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

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#define KT5241_TOOL_SIM_GPIB_CALL __stdcall
#else
constexpr char kSeparator = '/';
#define KT5241_TOOL_SIM_GPIB_CALL
#endif

// The simulated library's control entry (sim/gpib/kt5241sim_gpib.h).
using ControlEntry = int(KT5241_TOOL_SIM_GPIB_CALL *)(const char *request, char *reply, int replySize);
constexpr const char kControlEntry[] = "kt5241sim_gpib_control";

bool setVariable(const std::string &name, const std::string &value) {
#if defined(_WIN32)
    return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
    return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

std::string programDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length < MAX_PATH ? length : 0);
#else
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
    std::size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

bool readable(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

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
        std::vector<char> buffer(1 << 16);
        int length = entry_(request.c_str(), buffer.data(), static_cast<int>(buffer.size()));
        reply.assign(buffer.data());
        return length >= 0;
    }

    std::vector<std::string> takeMessages() override {
        const std::string pad = std::to_string(address_);
        // "log" changes nothing, so it may be asked again with room enough.
        int length = entry_(("log " + pad).c_str(), nullptr, 0);
        if (length < 0) return {};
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
    // Settings of the caller's own come after the address, so they win.
    const int address = invocation.connection.gpibAddress;
    std::string settings = "addresses=" + std::to_string(address);
    if (const char *own = std::getenv("KT5241_SIM_GPIB"); own && *own) settings += ";" + std::string(own);
    if (!setVariable("KT5241_SIM_GPIB", settings) || !setVariable("KT5241_GPIB_LIBRARY", path)) {
        error = "cannot set the environment for the simulated GPIB library";
        return nullptr;
    }
    // The driver loads the same file when it first opens an instrument and
    // then shares this copy; the tool only uses its control entry.
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    void *symbol = module ? reinterpret_cast<void *>(GetProcAddress(module, kControlEntry)) : nullptr;
#else
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *symbol = module ? dlsym(module, kControlEntry) : nullptr;
#endif
    if (!symbol) {
        error = "cannot load the simulated GPIB library " + path;
        return nullptr;
    }
    return std::make_unique<GpibSimulator>(address, reinterpret_cast<ControlEntry>(symbol));
}

#if !defined(_WIN32)
class SerialSimulatorHost : public Simulator {
public:
    SerialSimulatorHost(const sim::SerialOptions &options, int group, int user)
        : simulator_(options), group_(group), user_(user) {}

    void start() { simulator_.start(); }
    const std::string &devicePath() const { return simulator_.devicePath(); }

    std::string description() const override {
        return "a simulated source at group " + std::to_string(group_) + ", user " + std::to_string(user_) +
               " on a simulated line (" + simulator_.devicePath() + ")";
    }

    bool control(const std::string &request, std::string &reply) override {
        return simulator_.control(request, reply);
    }

    std::vector<std::string> takeMessages() override {
        try {
            sim::Instrument &instrument = simulator_.instrument(group_, user_);
            std::vector<std::string> messages = instrument.log();
            instrument.clearLog();
            return messages;
        } catch (const std::exception &) {
            return {};  // removed by a control request
        }
    }

private:
    sim::SerialSimulator simulator_;
    int group_, user_;
};
#endif

std::unique_ptr<Simulator> startSerial(const Invocation &invocation, std::string &error) {
#if defined(_WIN32)
    (void)invocation;
    error = "the simulated serial line needs a POSIX system; use --sim with GPIB";
    return nullptr;
#else
    const Connection &c = invocation.connection;
    sim::SerialOptions options;
    sim::SerialInstrumentConfig instrument;
    instrument.group = c.group;
    instrument.user = c.user;
    instrument.blockCheck = c.blockCheck;
    options.instruments = {instrument};
    try {
        auto host = std::make_unique<SerialSimulatorHost>(options, c.group, c.user);
        host->start();
        std::string variable = "KT5241_COM" + std::to_string(c.comPort);
        if (!setVariable(variable, host->devicePath())) {
            error = "cannot set " + variable;
            return nullptr;
        }
        return host;
    } catch (const std::exception &e) {
        error = std::string("cannot start the simulated serial line: ") + e.what();
        return nullptr;
    }
#endif
}

}  // namespace

std::vector<std::string> simulatedGpibLibraryCandidates(const std::string &option) {
    if (!option.empty()) return {option};
    if (const char *path = std::getenv("KT5241_SIM_GPIB_LIBRARY"); path && *path) return {path};
    const std::string directory = programDirectory();
    std::string installed = KT5241_TOOL_BIN_TO_SIM_GPIB_DIR;
    for (char &c : installed)
        if (c == '/') c = kSeparator;
    return {directory + kSeparator + KT5241_TOOL_SIM_GPIB_FILE,
            directory + kSeparator + installed + kSeparator + KT5241_TOOL_SIM_GPIB_FILE};
}

std::unique_ptr<Simulator> startSimulator(const Invocation &invocation, std::string &error) {
    std::unique_ptr<Simulator> simulator = invocation.connection.link == Link::Gpib ? startGpib(invocation, error)
                                                                                   : startSerial(invocation, error);
    if (!simulator) return nullptr;
    for (const std::string &request : invocation.sim.controls) {
        std::string reply;
        if (!simulator->control(request, reply)) {
            error = "the simulator refused --sim-control '" + request + "': " + reply;
            return nullptr;
        }
    }
    return simulator;
}

}  // namespace kt5241::tool
