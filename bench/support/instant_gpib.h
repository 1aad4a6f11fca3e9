// A GPIB controller library for the benchmarks: every call succeeds at
// once, nothing is allocated, and each read answers the message written
// last as the instrument would (see instrument_answers.h).
#pragma once

#include "gpib/gpib_library.h"

namespace kt5241::bench {

const GpibLibrary &instant_gpib();

}  // namespace kt5241::bench
