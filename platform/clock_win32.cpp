/*
 * Implements the system clock with the Windows performance counter and its frequency, and waits
 * with the system Sleep.
 */
#include <windows.h>

#include "platform/clock.h"

namespace rm::platform {
namespace {

class Win32Clock final : public Clock {
 public:
  int64_t Counter() override {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
  }
  int64_t Frequency() override {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v.QuadPart;
  }
  // The :: selects the Windows function, not this member.
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace rm::platform
