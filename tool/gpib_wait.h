// A GPIB call blocks the tool while the instrument takes its time: each
// transfer may last the driver's 10 s time-out.  When a call takes longer
// than a second, a line on standard error (on a terminal only) says what
// the tool waits for and for how long at most:
//
//   kt5241: waiting for GPIB address 5 to answer *IDN? (at most 20 s)
//
// Hold a GpibWait for the length of each driver call; it does nothing for
// the serial link, whose waits the user's --timeout bounds.
#pragma once

#include <string>

#include "cli.h"

namespace kt5241::tool {

class GpibWait {
public:
    // `what`: "to answer *IDN?"; `transfers`: the GPIB transfers the call
    // makes at most (writes and reads).
    GpibWait(const Connection &connection, const std::string &what, int transfers);
    ~GpibWait();
    GpibWait(const GpibWait &) = delete;
    GpibWait &operator=(const GpibWait &) = delete;

private:
    unsigned long id_ = 0;  // 0: not watched
};

// The result of `call`, a driver call, watched as above.
template <typename Call>
int waited(const Connection &connection, const std::string &what, int transfers, Call call) {
    GpibWait wait(connection, what, transfers);
    return call();
}

// Off while a command shows its own progress (scan).
void enableGpibWaitNotices(bool enabled);

}  // namespace kt5241::tool
