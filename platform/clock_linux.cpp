/*
 * Reads the monotonic clock in nanoseconds, so one tick is one nanosecond, and waits with
 * nanosleep.
 */
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace rm::platform {
namespace {

class LinuxClock final : public Clock {
 public:
  int64_t Counter() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  int64_t Frequency() override { return 1'000'000'000; }
  void Sleep(uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    // When a signal interrupts nanosleep, it stores the time still left in left, so the wait
    // resumes with the remainder rather than starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static LinuxClock clock;
  return clock;
}

}  // namespace rm::platform
