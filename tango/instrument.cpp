#include "instrument.h"

#define KT5241_NO_CONTROL_CHARACTER_NAMES
#include <kt5241.h>

namespace kt5241::tango_server {

namespace {

constexpr int kVoltsUnit = 2;       // voltageUnit V
constexpr int kMilliampsUnit = 1;   // currentUnit mA
constexpr double kMilliampsPerAmpere = 1000.0;

// Any of these in the event status register: the instrument did not carry
// out (all of) what it was sent.
constexpr int kRefusalBits = kQueryError | kDeviceDependentError | kExecutionError | kCommandError;

std::string trimAnswer(const char *answer) {
    std::string text(answer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The integer an answer starts with ("24", "+0,\"No error\"").
bool leadingInteger(const std::string &text, int &value) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    long number = 0;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 1000000000L) {
        number = number * 10 + (text[i++] - '0');
    }
    if (i == digits) return false;
    value = static_cast<int>(negative ? -number : number);
    return true;
}

std::vector<std::string> bitNames(int value, const char *const names[], int count) {
    std::vector<std::string> result;
    for (int bit = 0; bit < 31; ++bit) {
        if ((value & (1 << bit)) == 0) continue;
        if (bit < count && names[bit] != nullptr) {
            result.emplace_back(names[bit]);
        } else {
            result.push_back("bit " + std::to_string(1 << bit));
        }
    }
    return result;
}

}  // namespace

std::vector<std::string> eventStatusNames(int eventStatus) {
    static const char *const names[] = {"operation complete",     "request control", "query error",
                                        "device-dependent error", "execution error", "command error",
                                        "user request",           "power on"};
    return bitNames(eventStatus, names, 8);
}

std::vector<std::string> questionableNames(int condition) {
    static const char *const names[] = {"limit reached on voltage", "limit reached on current"};
    return bitNames(condition, names, 2);
}

void Instrument::open(const Settings &settings, bool reset) {
    close();
    char identification[kt5241_MAX_CMD + 1] = {};
    int id = 0;
    if (settings.link == Link::Gpib) {
        require("kt5241_init_gpib", kt5241_init_gpib(settings.gpibAddress, reset ? 1 : 0, identification, &id));
    } else {
        const SerialLine &line = settings.line;
        require("kt5241_init_serial",
                kt5241_init_serial(line.comPort, line.baudRate, line.timeoutSeconds, line.blockCheck ? 1 : 0,
                                   settings.groupAddress, settings.userAddress, identification, reset ? 1 : 0, &id));
    }
    link_ = settings.link;
    id_ = id;
    identification_ = trimAnswer(identification);
}

void Instrument::close() noexcept {
    if (id_ == 0) return;
    kt5241_close(id_);
    id_ = 0;
    identification_.clear();
}

void Instrument::require(const char *call, int status, const std::string &message) {
    if (status != 0) throw DriverError(call, status, message);
}

int Instrument::queryInteger(const char *query) {
    char answer[kt5241_MAX_CMD + 1] = {};
    require("kt5241_receive_scpi", kt5241_receive_scpi(id_, query, answer), query);
    int value = 0;
    if (!leadingInteger(trimAnswer(answer), value)) throw DriverError("kt5241_receive_scpi", kt5241_ERR_NO_NUMBER, query);
    return value;
}

void Instrument::clearEventStatus() { queryInteger("*ESR?"); }

Applied Instrument::judge(const char *call, int status, bool checkEvents, const std::string &message) {
    if (status == kt5241_ERR_VOLTAGE || status == kt5241_ERR_CURRENT) {
        return Applied{DriverError(call, status, message).withInstrumentErrors(readErrors())};
    }
    if (status == kt5241_ERR_EXECUTION) throw DriverError(call, status, message).withInstrumentErrors(readErrors());
    require(call, status, message);
    if (!checkEvents) return {};
    return verifySetting(call, message);
}

Applied Instrument::verifySetting(const char *call, const std::string &message) {
    const int events = queryInteger("*ESR?");
    if ((events & kRefusalBits) == 0) return {};
    std::vector<std::string> errors = readErrors();
    if ((events & (kQueryError | kExecutionError | kCommandError)) == 0) {
        // A device-dependent error alone: the output ran into a limit, and
        // the setting stands.
        const int condition = queryInteger("STAT:QUES:COND?");
        const int status = (condition & kVoltageLimit) != 0   ? kt5241_ERR_VOLTAGE
                           : (condition & kCurrentLimit) != 0 ? kt5241_ERR_CURRENT
                                                              : 0;
        if (status != 0) {
            DriverError limit(call, status, message);
            return Applied{limit.foundByCheck(events).withInstrumentErrors(std::move(errors))};
        }
    }
    throw DriverError(call, kt5241_ERR_EXECUTION, message).foundByCheck(events).withInstrumentErrors(std::move(errors));
}

double Instrument::voltage() {
    double volts = 0.0;
    require("kt5241_get_volt_value", kt5241_get_volt_value(id_, &volts));
    return volts;
}

Applied Instrument::setVoltage(double volts) {
    clearEventStatus();
    return judge("kt5241_set_volt_value", kt5241_set_volt_value(id_, volts, kVoltsUnit), link_ == Link::Serial);
}

double Instrument::current() {
    double milliamps = 0.0;
    require("kt5241_get_curr_value", kt5241_get_curr_value(id_, &milliamps));
    return milliamps / kMilliampsPerAmpere;
}

Applied Instrument::setCurrent(double amperes) {
    clearEventStatus();
    return judge("kt5241_set_curr_value", kt5241_set_curr_value(id_, amperes * kMilliampsPerAmpere, kMilliampsUnit),
                 link_ == Link::Serial);
}

VoltageConfig Instrument::voltageConfig() {
    VoltageConfig config;
    require("kt5241_get_volt_config",
            kt5241_get_volt_config(id_, &config.range, &config.currentLimitmA, &config.sense));
    return config;
}

Applied Instrument::setVoltageConfig(const VoltageConfig &config) {
    clearEventStatus();
    return judge("kt5241_set_volt_config",
                 kt5241_set_volt_config(id_, config.range, config.currentLimitmA, config.sense), true);
}

CurrentConfig Instrument::currentConfig() {
    CurrentConfig config;
    require("kt5241_get_curr_config", kt5241_get_curr_config(id_, &config.range, &config.voltageLimitV));
    return config;
}

Applied Instrument::setCurrentConfig(const CurrentConfig &config) {
    clearEventStatus();
    return judge("kt5241_set_curr_config", kt5241_set_curr_config(id_, config.range, config.voltageLimitV), true);
}

int Instrument::eventStatus() { return queryInteger("*ESR?"); }

int Instrument::questionableCondition() { return queryInteger("STAT:QUES:COND?"); }

void Instrument::local() { require("kt5241_local_gpib", kt5241_local_gpib(id_)); }

Applied Instrument::lockKeys(bool locked) {
    clearEventStatus();
    return judge("kt5241_system_keyboard", kt5241_system_keyboard(id_, locked ? 1 : 0), true);
}

Applied Instrument::send(const std::string &message) {
    clearEventStatus();
    return judge("kt5241_send_scpi", kt5241_send_scpi(id_, message.c_str()), true, message);
}

std::string Instrument::query(const std::string &message) {
    char answer[kt5241_MAX_CMD + 1] = {};
    const int status = kt5241_receive_scpi(id_, message.c_str(), answer);
    if (status == 0) return trimAnswer(answer);
    DriverError error("kt5241_receive_scpi", status, message);
    if (status == kt5241_ERR_READ || status == kt5241_ERR_EOT) {
        // A message that is no query, or one the instrument refused, has no
        // answer either; whether the link works, the event status tells.
        int events = 0;
        try {
            events = queryInteger("*ESR?");
        } catch (const DriverError &) {
            throw error;
        }
        error.answeredAfterwards(events);
        if ((events & kRefusalBits) != 0) error.withInstrumentErrors(readErrors());
    }
    throw error;
}

std::vector<std::string> Instrument::readErrors() {
    std::vector<std::string> entries;
    for (int i = 0; i < kErrorQueueBound; ++i) {
        char answer[kt5241_MAX_CMD + 1] = {};
        require("kt5241_system_error", kt5241_system_error(id_, answer));
        std::string entry = trimAnswer(answer);
        int code = 0;
        const bool numbered = leadingInteger(entry, code);
        if (numbered && code == 0) break;
        entries.push_back(std::move(entry));
        // An entry without a code cannot say whether the queue is empty.
        if (!numbered) break;
    }
    return entries;
}

}  // namespace kt5241::tango_server
