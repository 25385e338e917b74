/*
 * Counts, pins and starts idle threads with the Linux affinity and scheduling calls.
 * StartIdleThread maps its index onto the process's allowed processors, and the new thread lowers
 * its own priority and pins itself before running the body.
 */
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/thread/thread.h"

namespace rm::platform {
namespace {

// The processors of this process's affinity mask, in order.
std::vector<int> AllowedProcessors() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  // An unreadable or empty mask still yields processor 0, so ProcessorCount is at least 1 and the
  // modulo below never divides by zero.
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}

}  // namespace

int ProcessorCount() {
  return static_cast<int>(AllowedProcessors().size());
}

ProcessorPin::ProcessorPin() {
  cpu_set_t before;
  CPU_ZERO(&before);
  const int cpu = sched_getcpu();
  // Pins only when both the current processor and the old affinity are known; otherwise cpu_ stays
  // -1 and the destructor does nothing.
  if (cpu < 0 || pthread_getaffinity_np(pthread_self(), sizeof before, &before) != 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
  cpu_ = cpu;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&before);
  // The old mask is kept as raw bytes and copied back into a cpu_set_t by the destructor.
  previous_.assign(bytes, bytes + sizeof before);
}

ProcessorPin::~ProcessorPin() {
  if (cpu_ < 0) return;
  cpu_set_t before;
  std::memcpy(&before, previous_.data(), sizeof before);
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

std::unique_ptr<IdleThread> StartIdleThread(std::function<void()> body, int cpu) {
  int os_cpu = -1;
  if (cpu >= 0) {
    const auto cpus = AllowedProcessors();
    // The index wraps: with allowed processors {2, 3, 6}, cpu 4 gives 4 % 3 = 1, so processor 3.
    os_cpu = cpus[static_cast<size_t>(cpu) % cpus.size()];
  }
  try {
    std::thread t([body = std::move(body), os_cpu] {
      sched_param param{};
      // Set from inside the new thread so priority and pin apply to it alone; failures are ignored
      // and the body runs anyway.
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
      if (os_cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(os_cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      }
      body();
    });
    return std::make_unique<IdleThread>(std::move(t));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace rm::platform
