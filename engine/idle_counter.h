#pragma once
// Idle-priority counting threads behind IdleCounter, with a choice of where they run.
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace rm::engine {

// One counting thread per entry of `cpus`: an entry >= 0 pins its thread to that processor (an
// index below platform::ProcessorCount()), -1 leaves it unpinned. Count() is the sum of all
// threads' counts.
std::unique_ptr<IdleCounter> MakeIdleCounter(std::vector<int> cpus);

// No thread at all: the count is the kernel's idle time of all processors, in microseconds.
std::unique_ptr<IdleCounter> MakeKernelIdleCounter();

}  // namespace rm::engine
