// A GPIB call blocks the tool while the instrument takes its time: each
// transfer may last the driver's 10 s time-out.  When a call takes longer
// than a second, a line on standard error (on a terminal only) says what
// the tool waits for and for how long at most:
//
//   kt5241: waiting for GPIB address 5 to answer *IDN? (at most 20 s)
//
// The client tells the watcher about every driver call it makes; the
// serial link's waits are bounded by the user's --timeout and not shown.
#pragma once

#include <kt5241/client/instrument.h>

namespace kt5241::tool {

// The watcher of the tool's calls (one for the program).
client::CallWatcher &gpibWaitLine();

// Off while a command shows its own progress (scan).
void enableGpibWaitNotices(bool enabled);

}  // namespace kt5241::tool
