#include <windows.h>

#include <cstdint>

#include "platform/thread/idle_time.h"

namespace rm::platform {

int64_t ProcessorIdleMicroseconds() {
  // Looked up at run time: Windows 95/98 and the NT family before XP SP1 have no GetSystemTimes,
  // and importing it would keep the program from starting there.
  using GetSystemTimesFn = BOOL(WINAPI*)(LPFILETIME, LPFILETIME, LPFILETIME);
  static const GetSystemTimesFn get_system_times = [] {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimes") : nullptr;
    return reinterpret_cast<GetSystemTimesFn>(reinterpret_cast<std::intptr_t>(proc));
  }();
  if (get_system_times == nullptr) return -1;
  FILETIME idle{}, kernel_time{}, user{};
  if (!get_system_times(&idle, &kernel_time, &user)) return -1;
  const uint64_t ticks = (static_cast<uint64_t>(idle.dwHighDateTime) << 32) | idle.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10);
}

}  // namespace rm::platform
