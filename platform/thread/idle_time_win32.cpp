#include <windows.h>

#include "platform/thread/idle_time.h"

namespace rm::platform {

int64_t ProcessorIdleMicroseconds() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return -1;
  const uint64_t ticks = (static_cast<uint64_t>(idle.dwHighDateTime) << 32) | idle.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10);
}

}  // namespace rm::platform
