#include "engine/idle_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace rm::engine {
namespace {

TEST(IdleCounter, CountsWhileStartedOnly) {
  for (auto make : {+[] { return MakeIdleCounter(std::vector<int>{-1}); },
                    +[] {
                      return MakeIdleCounter(std::vector<int>{0, 1});
                    },
                    // A system that does not tell its idle time gets a counting thread.
                    +[] { return MakeIdleCounter([] { return int64_t{-1}; }); }}) {
    auto counter = make();
    EXPECT_EQ(counter->Count(), 0u);
    counter->Start();
    // Idle-priority threads may wait behind other work; give them a generous moment.
    uint64_t first = 0;
    for (int i = 0; i < 100 && first == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      first = counter->Count();
    }
    EXPECT_GT(first, 0u);
    counter->Stop();
    // Stop does not wait: a counting thread that was preempted inside its loop may still add
    // the one increment it had begun, however late it gets the processor again; nothing more.
    const uint64_t stopped = counter->Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(counter->Count() - stopped, 2u);
  }
}

TEST(IdleCounter, KernelIdleTimeCountsFromStartAndNeverStepsBack) {
  int64_t now = 5'000;  // the kernel's idle microseconds; negative: could not be read
  auto counter = MakeIdleCounter([&now] { return now; });
  EXPECT_EQ(counter->Count(), 0u);
  counter->Start();
  struct Step {
    int64_t kernel;
    uint64_t count;
  } steps[] = {{25'000, 20'000}, {15'000, 20'000}, {-1, 20'000}, {45'000, 40'000}};
  for (const auto& s : steps) {
    now = s.kernel;
    EXPECT_EQ(counter->Count(), s.count) << s.kernel;
  }
  counter->Stop();
  now = 90'000;
  EXPECT_EQ(counter->Count(), 40'000u);
  counter->Start();
  now = 91'000;
  EXPECT_EQ(counter->Count(), 1'000u);

  // A first reading that failed: counting starts at the first one that works.
  now = -1;
  counter->Start();
  now = 100'000;
  EXPECT_EQ(counter->Count(), 0u);
  now = 100'500;
  EXPECT_EQ(counter->Count(), 500u);
}

}  // namespace
}  // namespace rm::engine
