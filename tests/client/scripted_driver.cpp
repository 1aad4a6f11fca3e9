/*
 * Stands in for the driver library with a table of plain functions that the client calls as it
 * would the real ones. Opening and closing answer by themselves; every other function passes its
 * name, and the message it would send, to ScriptedDriver::next. That takes the front exchange of
 * the script, notes any difference and hands back the scripted answer and status. A test calls
 * expect before the client acts and departures afterwards.
 */
#include "scripted_driver.h"

#include <kt5241/client/tables.h>

#include <cstdio>
#include <cstring>

namespace kt5241::client_test {

namespace {

// The driver's functions carry no context pointer, so they find their script here. Only one
// ScriptedDriver may live at a time, and calls outside its lifetime would go through null.
ScriptedDriver *running = nullptr;

const char *const kVoltageSuffixes[] = {"UV", "MV", "V"};
const char *const kCurrentSuffixes[] = {"UA", "MA"};

// The message the driver makes of a value: "%f" and the unit's suffix.
std::string valueMessage(const char *header, double value, const char *suffix) {
    // Room for any finite double: "%f" prints at most 309 digits before the point.
    char text[512];
    std::snprintf(text, sizeof text, "%s%f%s", header, value, suffix);
    return text;
}

int KT5241_CALL initGpib(int, int, char *identification, int *id) {
    std::strcpy(identification, "KT,5241 simulator,GPIB05,1.0\n");
    *id = 1;
    return 0;
}

int KT5241_CALL initSerial(int, int, double, int, int, int, char *identification, int, int *id) {
    std::strcpy(identification, "KT,5241 simulator,RS12,1.0");
    *id = 1;
    return 0;
}

int KT5241_CALL localGpib(int) { return running->next("local_gpib", "", nullptr); }
int KT5241_CALL setVoltConfig(int, int, double, int) { return running->next("set_volt_config", "", nullptr); }
int KT5241_CALL getVoltConfig(int, int *, double *, int *) { return running->next("get_volt_config", "", nullptr); }
int KT5241_CALL setCurrConfig(int, int, double) { return running->next("set_curr_config", "", nullptr); }
int KT5241_CALL getCurrConfig(int, int *, double *) { return running->next("get_curr_config", "", nullptr); }

int KT5241_CALL setVoltValue(int, double value, int unit) {
    // An index outside the table becomes "?", which shows as a mismatch where the script names the
    // message.
    const char *suffix = unit >= 0 && unit <= 2 ? kVoltageSuffixes[unit] : "?";
    return running->next("set_volt_value", valueMessage("SOUR:VOLT ", value, suffix), nullptr);
}

int KT5241_CALL setCurrValue(int, double value, int unit) {
    const char *suffix = unit >= 0 && unit <= 1 ? kCurrentSuffixes[unit] : "?";
    return running->next("set_curr_value", valueMessage("SOUR:CURR ", value, suffix), nullptr);
}

int KT5241_CALL getVoltValue(int, double *) { return running->next("get_volt_value", "SOUR:VOLT?", nullptr); }
int KT5241_CALL getCurrValue(int, double *) { return running->next("get_curr_value", "SOUR:CURR?", nullptr); }
int KT5241_CALL systemError(int, char *answer) { return running->next("system_error", "SYST:ERR?", answer); }

int KT5241_CALL systemKeyboard(int, int keyboard) {
    return running->next("system_keyboard", keyboard ? "SYST:KLOC ON" : "SYST:KLOC OFF", nullptr);
}

int KT5241_CALL sendScpi(int, const char *message) { return running->next("send_scpi", message, nullptr); }

int KT5241_CALL receiveScpi(int, const char *message, char *answer) {
    return running->next("receive_scpi", message, answer);
}

int KT5241_CALL closeInstrument(int) { return 0; }

// Filled by position, so the order must follow DriverApi's members; two functions of the same
// signature could be swapped and still compile.
const client::DriverApi kScripted = {initGpib,      initSerial,    localGpib,    setVoltConfig,  getVoltConfig,
                                     setCurrConfig, getCurrConfig, setVoltValue, getVoltValue,   setCurrValue,
                                     getCurrValue,  systemError,   systemKeyboard, sendScpi,     receiveScpi,
                                     closeInstrument};

}  // namespace

ScriptedDriver::ScriptedDriver() { running = this; }
ScriptedDriver::~ScriptedDriver() { running = nullptr; }

const client::DriverApi &ScriptedDriver::api() const { return kScripted; }

void ScriptedDriver::expect(std::vector<Exchange> exchanges) {
    // Replaces what is left of an earlier script, but keeps departures already noted.
    expected_.assign(exchanges.begin(), exchanges.end());
}

std::vector<std::string> ScriptedDriver::departures() {
    std::vector<std::string> out = departures_;
    for (const Exchange &e : expected_) out.push_back("never called: " + e.call + " " + e.sends.value_or(""));
    departures_.clear();
    expected_.clear();
    return out;
}

int ScriptedDriver::next(const char *call, const std::string &sends, char *answer) {
    sent_.push_back(sends.empty() ? call : sends);
    if (expected_.empty()) {
        departures_.push_back(std::string("not in the script: ") + call + " " + sends);
        return 230;
    }
    const Exchange e = expected_.front();
    expected_.pop_front();
    // A call that doesn't match still uses up its exchange and gets its answer, so one wrong call
    // doesn't shift all the later ones.
    if (e.call != call || (e.sends && *e.sends != sends))
        departures_.push_back("expected " + e.call + " " + e.sends.value_or("") + ", got " + call + " " + sends);
    if (answer) {
        // strncpy fills the whole length with zeros, so the caller's buffer must hold
        // kt5241_MAX_CMD bytes even for a short answer. It adds no terminator to a longer one,
        // hence the next line.
        std::strncpy(answer, e.answer.c_str(), kt5241_MAX_CMD - 1);
        answer[kt5241_MAX_CMD - 1] = '\0';
    }
    return e.status;
}

}  // namespace kt5241::client_test
