#pragma once
// The kernel's own account of processor idle time, summed over all processors.
#include <cstdint>

namespace rm::platform {

// Microseconds that all processors together have spent idle since an arbitrary origin (Linux:
// idle and iowait of /proc/stat, in clock ticks of 10 ms; Windows: GetSystemTimes, in 100 ns).
// Negative when the system does not tell.
int64_t ProcessorIdleMicroseconds();

}  // namespace rm::platform
