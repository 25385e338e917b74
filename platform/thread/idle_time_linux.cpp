/*
 * Reads the summed "cpu" line of /proc/stat and converts its idle plus iowait ticks to
 * microseconds.
 */
#include <unistd.h>

#include <cstdio>

#include "platform/thread/idle_time.h"

namespace rm::platform {

int64_t ProcessorIdleMicroseconds() {
  std::FILE* f = std::fopen("/proc/stat", "re");
  if (f == nullptr) return -1;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
  const int n =
      std::fscanf(f, "cpu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait);
  std::fclose(f);
  if (n != 5) return -1;
  const long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return -1;
  // Example: 250000 ticks at 100 Hz gives 250000 * 1000000 / 100 = 2500000000 microseconds.
  return static_cast<int64_t>((idle + iowait) * 1'000'000ull / static_cast<unsigned long long>(hz));
}

}  // namespace rm::platform
