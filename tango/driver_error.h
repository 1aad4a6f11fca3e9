// A failure of the instrument client, as the device server reports it: the
// driver call and its status code (or, when no call failed, the client's
// account of why), what the instrument said about it, what its status held
// before (never this failure's), and what the client found out about a
// failed opening.  Free of Tango, so that the driver's header and Tango's
// never meet in one unit.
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
    // No driver call failed: `reason` is the server's own ("KT5241_NOT_SENT"),
    // `text` the client's account.
    static DriverError withoutCall(std::string reason, std::string call, std::string text);

    const std::string &call() const { return call_; }
    int status() const { return status_; }

    // The status did not come from the call itself: the call returned 0 and
    // the instrument's event status register, read afterwards, held
    // `eventStatus`.
    DriverError &foundByCheck(int eventStatus);
    // The instrument answered a status query after the failure, so the link
    // itself works (a query that had no answer, a message it refused).
    DriverError &answeredAfterwards(int eventStatus);
    // A remark that belongs to the failure ("the setting went out, ...").
    DriverError &withNote(std::string note);

    // The entries of the instrument's error queue this failure left.
    const std::vector<std::string> &instrumentErrors() const { return instrumentErrors_; }
    DriverError &withInstrumentErrors(std::vector<std::string> errors);
    // What the instrument's status held before the request: errors of
    // something earlier, reported apart.
    const std::vector<std::string> &earlierErrors() const { return earlierErrors_; }
    DriverError &withEarlierErrors(std::vector<std::string> errors);
    // Why an opening failed, in lines to act on.
    const std::vector<std::string> &diagnosis() const { return diagnosis_; }
    DriverError &withDiagnosis(std::vector<std::string> lines);

    // A status of the link (230, 231, 232, 300, 301) that the instrument
    // did not contradict by answering afterwards.
    bool linkFailed() const;
    // 310 or 311: the output reached a limit.
    bool limitReached() const;

    // "KT5241_312"
    std::string reason() const;
    // The header's text of the status, or the client's account.
    std::string statusText() const;
    // All of it in one line, for the device's Status and LastError.
    std::string describe() const;

private:
    std::string call_;
    int status_;
    std::string message_;
    std::string reason_;  // set when no call failed
    std::string text_;    // likewise
    bool foundByCheck_ = false;
    bool instrumentAnswered_ = false;
    int eventStatus_ = 0;
    std::vector<std::string> notes_;
    std::vector<std::string> instrumentErrors_;
    std::vector<std::string> earlierErrors_;
    std::vector<std::string> diagnosis_;
};

// "before it the instrument held earlier errors, not this request's: ..."
std::string earlierErrorsText(const std::vector<std::string> &errors);

}  // namespace kt5241::tango_server
