#pragma once
// High-resolution counter, its frequency and a millisecond wait: the only time the engine sees.
#include <cstdint>

namespace rm::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Current reading of the high-resolution counter, in ticks.
  virtual int64_t Counter() = 0;
  // Ticks per second of Counter().
  virtual int64_t Frequency() = 0;
  // Blocks the calling thread for about `ms` milliseconds.
  virtual void Sleep(uint32_t ms) = 0;
};

// The operating system's clock, chosen at build time (monotonic nanoseconds on Linux,
// the performance counter on Windows).
Clock& SystemClock();

// A clock that moves only when told to: Sleep() and Advance() add to it, so tests of timed code
// are exact and instant.
class SimClock final : public Clock {
 public:
  explicit SimClock(int64_t frequency = 1'000'000'000) : frequency_(frequency) {}
  int64_t Counter() override { return now_; }
  int64_t Frequency() override { return frequency_; }
  void Sleep(uint32_t ms) override { now_ += frequency_ * ms / 1000; }
  void Advance(int64_t ticks) { now_ += ticks; }

 private:
  int64_t frequency_;
  int64_t now_ = 0;
};

}  // namespace rm::platform
