// The instrument's own report on whether a value command was executed.
#pragma once

namespace kt5241 {

// Queries "*ESR?" and, for a device-dependent error that is not an
// execution error, "STAT:QUES:COND?".  0, 310 (voltage), 311 (current),
// 312 (execution error), 236 for an answer without an integer, or the
// transport's code; the result is also left in driverStatus.
int check_execution_status(int instrumentID);

}  // namespace kt5241
