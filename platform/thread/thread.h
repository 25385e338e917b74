#pragma once
// Threads that count in the background: started at the lowest priority the platform offers,
// optionally pinned to one processor.
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace rm::platform {

// A started background thread, joined at the latest when it is destroyed.
class IdleThread {
 public:
  explicit IdleThread(std::thread t) : thread_(std::move(t)) {}
  ~IdleThread() { Join(); }
  IdleThread(const IdleThread&) = delete;
  IdleThread& operator=(const IdleThread&) = delete;
  // Waits until the thread's body has returned.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Number of processors this process may run on (at least 1).
int ProcessorCount();

// Keeps the calling thread on the processor it runs on when made, until it is destroyed; then
// the thread may run wherever it could before. Where the system cannot tell the processor or
// cannot pin, nothing changes.
class ProcessorPin {
 public:
  ProcessorPin();
  ~ProcessorPin();
  ProcessorPin(const ProcessorPin&) = delete;
  ProcessorPin& operator=(const ProcessorPin&) = delete;
  // The processor the thread is kept on (the system's number), or -1 when it was not pinned.
  int Processor() const { return cpu_; }

 private:
  int cpu_ = -1;
  std::vector<unsigned char> previous_;  // the thread's affinity before, as the system keeps it
};

// Starts `body` on a new thread with the default stack size at the lowest scheduling priority
// (SCHED_IDLE on Linux, THREAD_PRIORITY_IDLE on Windows), pinned to processor `cpu` when cpu >= 0
// (an index below ProcessorCount()). Returns null when the thread cannot be started.
std::unique_ptr<IdleThread> StartIdleThread(std::function<void()> body, int cpu = -1);

}  // namespace rm::platform
