// --sim on POSIX systems: the simulated serial line is a pseudo-terminal
// served by a thread of this process.
#include "sim_system.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "serial/serial_simulator.h"

namespace kt5241::tool::sim_system {

namespace {

// Runs the simulated serial line inside this process and gives the shared simulator code its few
// system calls. startSerial builds the instrument list, starts a host object around the simulator
// and publishes the line's device path in an environment variable. The host then answers control
// requests for the whole line, but reports messages for one instrument, the one at the group and
// user address it was built with.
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
            // Looked up on every call rather than kept, since a control request may have removed
            // the instrument meanwhile; the lookup then throws and the caller gets an empty list.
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

}  // namespace

char pathSeparator() { return '/'; }

bool setVariable(const std::string &name, const std::string &value) {
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string programFile() {
    char path[4096];
    // readlink adds no terminating zero and returns -1 on failure, so the string is built from the
    // length, and a failure gives an empty one.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void *loadEntry(const std::string &library, const char *name) {
    // The handle is never closed, so the returned entry stays valid. RTLD_NOW makes an unresolved
    // symbol fail here and not at a later call.
    void *module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? dlsym(module, name) : nullptr;
}

std::unique_ptr<Simulator> startSerial(const Invocation &invocation, std::string &error) {
    // front() needs a list that is not empty. The first instrument supplies the port number and
    // the address the host reports on.
    const Connection c = simulatedInstruments(invocation).front();
    sim::SerialOptions options;
    options.instruments.clear();
    for (const Connection &served : simulatedInstruments(invocation)) {
        sim::SerialInstrumentConfig instrument;
        instrument.group = served.group;
        instrument.user = served.user;
        instrument.blockCheck = served.blockCheck;
        options.instruments.push_back(instrument);
    }
    try {
        auto host = std::make_unique<SerialSimulatorHost>(options, c.group, c.user);
        host->start();
        std::string variable = "KT5241_COM" + std::to_string(c.comPort);
        // Done after start(), when the line has its path: comPort 3 sets KT5241_COM3. If it fails,
        // returning destroys the host.
        if (!setVariable(variable, host->devicePath())) {
            error = "cannot set " + variable;
            return nullptr;
        }
        return host;
    } catch (const std::exception &e) {
        error = std::string("cannot start the simulated serial line: ") + e.what();
        return nullptr;
    }
}

}  // namespace kt5241::tool::sim_system
