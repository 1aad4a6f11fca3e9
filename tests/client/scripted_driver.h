// A driver that answers from a script: each call the client makes must be
// the next exchange of the script (its function, and the message it sends
// where the script names one), and gets that exchange's answer and status.
// The client runs on it through its own sequence of calls, as it runs on
// the real library.
#pragma once

#include <kt5241/client/driver_api.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kt5241::client_test {

struct Exchange {
    std::string call;                 // "receive_scpi", "set_volt_value", ... (kt5241_ left out)
    std::optional<std::string> sends;  // the message the call sends, when checked
    std::string answer;               // what the driver delivers into the caller's buffer
    int status = 0;
};

class ScriptedDriver {
public:
    ScriptedDriver();
    ~ScriptedDriver();
    ScriptedDriver(const ScriptedDriver &) = delete;
    ScriptedDriver &operator=(const ScriptedDriver &) = delete;

    const client::DriverApi &api() const;
    void expect(std::vector<Exchange> exchanges);
    // The calls that were not the script's, and the script's exchanges no
    // call took; empty when the client did exactly what the script says.
    std::vector<std::string> departures();
    // The messages the client sent (configurations and the key lock by
    // their call), in order.
    const std::vector<std::string> &sent() const { return sent_; }

    // For the driver's functions.
    int next(const char *call, const std::string &sends, char *answer);

private:
    std::deque<Exchange> expected_;
    std::vector<std::string> departures_;
    std::vector<std::string> sent_;
};

}  // namespace kt5241::client_test
