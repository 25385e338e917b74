#include "engine/idle_counter.h"

#include <atomic>
#include <cstdint>

#include "platform/thread/idle_time.h"
#include "platform/thread/thread.h"

namespace rm::engine {
namespace {

// One counter per thread, each on its own cache line so the threads never share one.
struct alignas(64) Slot {
  std::atomic<uint64_t> IdleCount{0};
};

// The counting loop: a plain increment whose pace depends only on the processor time the thread
// gets; one writer, so a relaxed load and store suffice.
void IdleCounterThread(Slot& slot, const std::atomic<bool>& IdleStop) {
  while (!IdleStop.load(std::memory_order_relaxed)) {
    slot.IdleCount.store(slot.IdleCount.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  }
}

class ThreadIdleCounter final : public IdleCounter {
 public:
  explicit ThreadIdleCounter(std::vector<int> cpus)
      : cpus_(std::move(cpus)), slots_(std::make_unique<Slot[]>(cpus_.size())) {}
  ~ThreadIdleCounter() override {
    Stop();
    Join();
  }

  void Start() override {
    Join();
    for (size_t i = 0; i < cpus_.size(); ++i)
      slots_[i].IdleCount.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    for (size_t i = 0; i < cpus_.size(); ++i) {
      Slot* slot = &slots_[i];
      threads_.push_back(
          platform::StartIdleThread([this, slot] { IdleCounterThread(*slot, stop_); }, cpus_[i]));
    }
  }

  uint64_t Count() override {
    uint64_t sum = 0;
    for (size_t i = 0; i < cpus_.size(); ++i)
      sum += slots_[i].IdleCount.load(std::memory_order_relaxed);
    return sum;
  }

  void Stop() override { stop_.store(true, std::memory_order_relaxed); }

 private:
  void Join() {
    for (auto& t : threads_)
      if (t) t->Join();
    threads_.clear();
  }

  std::vector<int> cpus_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<platform::IdleThread>> threads_;
};

class KernelIdleCounter final : public IdleCounter {
 public:
  explicit KernelIdleCounter(std::function<int64_t()> source) : source_(std::move(source)) {}

  void Start() override {
    origin_ = source_();
    count_ = 0;
    counting_ = true;
  }

  // The kernel's sum can step back (its iowait share is known to) and a reading can fail; the
  // count keeps its highest value then, so an interval never sees a negative advance.
  uint64_t Count() override {
    if (!counting_) return count_;
    const int64_t now = source_();
    if (now < 0) return count_;
    if (origin_ < 0) origin_ = now;  // counting starts at the first reading that worked
    if (now - origin_ > static_cast<int64_t>(count_)) count_ = static_cast<uint64_t>(now - origin_);
    return count_;
  }

  void Stop() override { counting_ = false; }

 private:
  std::function<int64_t()> source_;
  int64_t origin_ = -1;
  uint64_t count_ = 0;
  bool counting_ = false;
};

}  // namespace

std::unique_ptr<IdleCounter> MakeKernelIdleCounter(std::function<int64_t()> idle_microseconds) {
  return std::make_unique<KernelIdleCounter>(std::move(idle_microseconds));
}

std::unique_ptr<IdleCounter> MakeKernelIdleCounter() {
  return MakeKernelIdleCounter(&platform::ProcessorIdleMicroseconds);
}

std::unique_ptr<IdleCounter> MakeIdleCounter(std::vector<int> cpus) {
  return std::make_unique<ThreadIdleCounter>(std::move(cpus));
}

std::unique_ptr<IdleCounter> MakeIdleCounter(std::function<int64_t()> idle_microseconds) {
  if (idle_microseconds() >= 0) return MakeKernelIdleCounter(std::move(idle_microseconds));
  // A system that does not tell its idle time (Windows before XP SP1, Linux without /proc):
  // the idle-priority counting thread, which needs nothing from it.
  return MakeIdleCounter(std::vector<int>{-1});
}

std::unique_ptr<IdleCounter> MakeIdleCounter() {
  // Counting threads keep processors busy, and a processor that is busy when a transfer
  // completes wakes the waiting run more slowly than an idle one: on a virtual machine they cut
  // the zone speeds of loop devices by a quarter to over nine tenths, wherever they were placed
  // (bench/cpu_method). The kernel counts idle time without disturbing the transfers, on every
  // processor, so the figure covers the whole machine.
  return MakeIdleCounter(&platform::ProcessorIdleMicroseconds);
}

}  // namespace rm::engine
