#include "engine/idle_counter.h"

#include <atomic>
#include <cstdint>

#include "platform/thread/thread.h"

namespace rm::engine {
namespace {

// One counter per thread, each on its own cache line so the threads never share one.
struct alignas(64) Slot {
  std::atomic<uint64_t> count{0};
};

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
    for (size_t i = 0; i < cpus_.size(); ++i) slots_[i].count.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    for (size_t i = 0; i < cpus_.size(); ++i) {
      Slot* slot = &slots_[i];
      threads_.push_back(platform::StartIdleThread(
          [this, slot] {
            // A plain increment whose pace depends only on the processor time the thread gets;
            // one writer, so a relaxed load and store suffice.
            while (!stop_.load(std::memory_order_relaxed)) {
              slot->count.store(slot->count.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
            }
          },
          cpus_[i]));
    }
  }

  uint64_t Count() override {
    uint64_t sum = 0;
    for (size_t i = 0; i < cpus_.size(); ++i)
      sum += slots_[i].count.load(std::memory_order_relaxed);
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

}  // namespace

std::unique_ptr<IdleCounter> MakeIdleCounter(std::vector<int> cpus) {
  return std::make_unique<ThreadIdleCounter>(std::move(cpus));
}

std::unique_ptr<IdleCounter> MakeIdleCounter() {
  // One counter pinned to each processor: the sum falls by the share of all processors' time
  // that anything else took, wherever the transfers ran.
  std::vector<int> cpus;
  for (int c = 0; c < platform::ProcessorCount(); ++c) cpus.push_back(c);
  return MakeIdleCounter(std::move(cpus));
}

}  // namespace rm::engine
