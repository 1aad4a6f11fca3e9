#include "serial/serial_simulator.h"

#include <stdexcept>

#include "common/control.h"
#include "common/words.h"

namespace kt5241::sim {
namespace {

const char *kHelp =
    "requests: help | path | list | add G,U [bcc=on|off] | remove G,U | block-check G,U on|off |\n"
    "idn G,U TEXT | load G,U|all OHMS|open | state G,U | log G,U | clear-log G,U | exec G,U MESSAGE |\n"
    "fault KIND [N|always] [at=G,U] [ms=MS] [bytes=HEX] [len=L] | clear-faults | trace off|stderr|stdout|PATH\n"
    "KIND: nak eot silent junk corrupt partial long late\n";

// The serial line as the control requests see it.
class SerialControl final : public ControlTarget {
public:
    SerialControl(SerialSimulator &simulator, FrameResponder &responder)
        : simulator_(simulator), responder_(responder) {}

    const char *help() const override { return kHelp; }
    const char *addressForm() const override { return "G,U"; }

    std::shared_ptr<Instrument> instrumentAt(const std::string &word) override {
        auto found = station(word);
        return found ? std::shared_ptr<Instrument>(found, &found->model) : nullptr;
    }

    std::vector<std::string> addresses() override {
        std::vector<std::string> words;
        for (const SerialAddress &key : responder_.addresses())
            words.push_back(serialAddressText(key.first, key.second));
        return words;
    }

    void setLoadOfAll(double ohms) override { responder_.setLoadOfAll(ohms); }

    std::string linkState(const std::string &word) override {
        auto found = station(word);
        return found ? std::string(" bcc=") + (found->config.blockCheck ? "on" : "off") : "";
    }

    void clearFaults() override { responder_.clearFaults(); }
    bool setTrace(const std::string &target) override { return simulator_.setTrace(target); }

    bool runLinkVerb(const std::string &verb, ControlRequest &request, bool &known) override {
        static constexpr LinkVerb<SerialControl> kVerbs[] = {
            {"path", &SerialControl::path},
            {"add", &SerialControl::add},
            {"remove", &SerialControl::remove},
            {"block-check", &SerialControl::blockCheckSetting},
            {"fault", &SerialControl::fault},
        };
        return kt5241::sim::runLinkVerb(*this, kVerbs, verb, request, known);
    }

private:
    std::shared_ptr<SerialStation> station(const std::string &word) {
        int group = 0, user = 0;
        if (!parseSerialAddress(word, group, user)) return nullptr;
        return responder_.station(group, user);
    }

    bool path(ControlRequest &request) {
        request.reply() = simulator_.devicePath();
        return true;
    }

    bool add(ControlRequest &request) {
        SerialInstrumentConfig config;
        if (request.size() < 2 || request.size() > 3 || !parseSerialAddress(request.word(1), config.group, config.user))
            return request.fail("add G,U [bcc=on|off]");
        if (request.size() == 3) {
            const std::string flag = lowered(request.word(2));
            if (flag != "bcc=on" && flag != "bcc=off") return request.fail("add G,U [bcc=on|off]");
            config.blockCheck = flag == "bcc=on";
        }
        try {
            responder_.addInstrument(config);
        } catch (const std::invalid_argument &e) {
            return request.fail(e.what());
        }
        return true;
    }

    bool remove(ControlRequest &request) {
        int group = 0, user = 0;
        if (request.size() != 2 || !parseSerialAddress(request.word(1), group, user) ||
            !responder_.removeInstrument(group, user))
            return request.fail("remove G,U: no instrument there");
        return true;
    }

    bool blockCheckSetting(ControlRequest &request) {
        int group = 0, user = 0;
        const bool good = request.size() == 3 && parseSerialAddress(request.word(1), group, user) &&
                          (request.word(2) == "on" || request.word(2) == "off") &&
                          responder_.setBlockCheck(group, user, request.word(2) == "on");
        return good || request.fail("block-check G,U on|off");
    }

    bool fault(ControlRequest &request) {
        SerialFault parsed;
        std::string why;
        if (!parseSerialFault(request.rest(1), parsed, why)) return request.fail(why);
        responder_.inject(parsed);
        return true;
    }

    SerialSimulator &simulator_;
    FrameResponder &responder_;
};

LineSettings lineSettings(const SerialOptions &options) {
    return LineSettings{options.device, options.baud, options.busyWait};
}

}  // namespace

SerialSimulator::SerialSimulator(SerialOptions options)
    : options_(std::move(options)), responder_(trace_), line_(lineSettings(options_), responder_, trace_) {
    for (const SerialInstrumentConfig &config : options_.instruments) addInstrument(config);
    trace_.open(options_.trace);
}

// The line thread uses the members, so it has to be joined before they are destroyed.
SerialSimulator::~SerialSimulator() { stop(); }

Instrument &SerialSimulator::instrument(int group, int user) {
    auto found = responder_.station(group, user);
    if (!found) throw std::out_of_range("no instrument at " + serialAddressText(group, user));
    return found->model;
}

Instrument &SerialSimulator::addInstrument(const SerialInstrumentConfig &config) {
    return responder_.addInstrument(config);
}

bool SerialSimulator::removeInstrument(int group, int user) { return responder_.removeInstrument(group, user); }

bool SerialSimulator::setBlockCheck(int group, int user, bool on) { return responder_.setBlockCheck(group, user, on); }

void SerialSimulator::inject(const SerialFault &fault) { responder_.inject(fault); }

void SerialSimulator::clearFaults() { responder_.clearFaults(); }

bool SerialSimulator::setTrace(const std::string &target) { return trace_.open(target); }

bool SerialSimulator::control(const std::string &request, std::string &reply) {
    SerialControl target(*this, responder_);
    return runControl(target, request, reply);
}

}  // namespace kt5241::sim
