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
                    }}) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t stopped = counter->Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(counter->Count(), stopped);
  }
}

}  // namespace
}  // namespace rm::engine
