// A failed call of the driver, as the device server reports it: the call,
// its status code, and what the instrument said about it.  Free of Tango,
// so that the driver's header and Tango's never meet in one unit.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kt5241::tango_server {

class DriverError : public std::runtime_error {
public:
    // `call` is the driver function ("kt5241_set_volt_config"); `message`
    // the SCPI message it carried, where it carried one.
    DriverError(std::string call, int status, std::string message = {});

    const std::string &call() const { return call_; }
    int status() const { return status_; }

    // The status did not come from the call itself: the call returned 0 and
    // the instrument's event status register, read afterwards, held
    // `eventStatus`.
    DriverError &foundByCheck(int eventStatus);

    // The entries of the instrument's error queue read after the failure.
    const std::vector<std::string> &instrumentErrors() const { return instrumentErrors_; }
    DriverError &withInstrumentErrors(std::vector<std::string> errors);

    // The instrument answered a status query after the failure, so the link
    // itself works (a query that had no answer, a message it refused).
    DriverError &answeredAfterwards(int eventStatus);

    // A status of the link (230, 231, 232, 300, 301) that the instrument
    // did not contradict by answering afterwards.
    bool linkFailed() const;
    // 310 or 311: the output reached a limit.
    bool limitReached() const;

    // "KT5241_312"
    std::string reason() const;
    // The header's text of the status.
    std::string statusText() const;
    // All of it in one line, for the device's Status and LastError.
    std::string describe() const;

private:
    std::string call_;
    int status_;
    std::string message_;
    bool foundByCheck_ = false;
    bool instrumentAnswered_ = false;
    int eventStatus_ = 0;
    std::vector<std::string> instrumentErrors_;
};

// The text of a status code from the header's lists; for -1 to -7 the
// argument of `call` whose range test failed.
std::string statusText(const std::string &call, int status);

}  // namespace kt5241::tango_server
