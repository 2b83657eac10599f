#pragma once
// The wall clock as this test program sees it: clock_gettime(CLOCK_REALTIME), gettimeofday and time, defined
// in the program so that they stand in for libc's for every caller in the process, answer the system's time
// plus an offset the test moves. The monotonic clock is left as it is. Any thread.
#include <chrono>

namespace kelthar::dahdi::testing {

void setWallClockOffset(std::chrono::seconds offset);

}  // namespace kelthar::dahdi::testing
