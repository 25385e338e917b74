#pragma once
// Idle-priority counting threads behind IdleCounter, with a choice of where they run.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace rm::engine {

// One counting thread per entry of `cpus`: an entry >= 0 pins its thread to that processor (an
// index below platform::ProcessorCount()), -1 leaves it unpinned. Count() is the sum of all
// threads' counts.
std::unique_ptr<IdleCounter> MakeIdleCounter(std::vector<int> cpus);

// The counter a run uses: the kernel's idle time (below) when `idle_microseconds` gives it, else
// one unpinned idle-priority counting thread. MakeIdleCounter() passes the system's figure.
std::unique_ptr<IdleCounter> MakeIdleCounter(std::function<int64_t()> idle_microseconds);

// No thread at all: the count is the kernel's idle time of all processors, in microseconds.
// Between Start() and Stop() the count never goes down, whatever the kernel's figures do.
std::unique_ptr<IdleCounter> MakeKernelIdleCounter();
// The same over another source of idle microseconds (negative when unknown).
std::unique_ptr<IdleCounter> MakeKernelIdleCounter(std::function<int64_t()> idle_microseconds);

}  // namespace rm::engine
