#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/thread/thread.h"

namespace rm::platform {
namespace {

cpu_set_t Affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
  return set;
}

TEST(ProcessorPin, KeepsTheThreadWhereItRunsAndGivesBackItsProcessorsAfter) {
  // On a thread of its own, which starts with some processors taken away, so that giving back
  // "all processors" instead of the thread's own would show.
  std::thread([] {
    cpu_set_t start = Affinity();
    if (CPU_COUNT(&start) >= 2) {
      for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
        if (CPU_ISSET(c, &start)) {
          CPU_CLR(c, &start);
          break;
        }
      }
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof start, &start), 0);
    }
    {
      const ProcessorPin pin;
      ASSERT_GE(pin.Processor(), 0);
      const cpu_set_t pinned = Affinity();
      EXPECT_EQ(CPU_COUNT(&pinned), 1);
      EXPECT_TRUE(CPU_ISSET(pin.Processor(), &pinned));
      EXPECT_TRUE(CPU_ISSET(pin.Processor(), &start));
      sched_yield();
      EXPECT_EQ(sched_getcpu(), pin.Processor());
    }
    const cpu_set_t after = Affinity();
    EXPECT_TRUE(CPU_EQUAL(&after, &start));
  }).join();
}

}  // namespace
}  // namespace rm::platform
