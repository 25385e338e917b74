/*
 * Counts, pins and starts idle threads with Windows affinity bitmasks of DWORD_PTR width.
 * StartIdleThread picks the cpu-th set bit of the process mask, and the new thread sets its own
 * idle priority and mask before running the body.
 */
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/thread/thread.h"

namespace rm::platform {

int ProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  int n = 0;
  // Each turn clears the lowest set bit, so n counts the set bits: mask 0b1011 gives 3.
  for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
  return n > 0 ? n : 1;
}

ProcessorPin::ProcessorPin() {
  // Looked up at run time: the NT family before Vista has no GetCurrentProcessorNumber, and
  // Windows 95/98 no processor affinity at all.
  using GetCurrentProcessorNumberFn = DWORD(WINAPI*)();
  static const GetCurrentProcessorNumberFn current = [] {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const FARPROC proc =
        kernel != nullptr ? GetProcAddress(kernel, "GetCurrentProcessorNumber") : nullptr;
    return reinterpret_cast<GetCurrentProcessorNumberFn>(reinterpret_cast<std::intptr_t>(proc));
  }();
  // Without the function nothing is pinned and cpu_ stays -1.
  if (current == nullptr) return;
  const DWORD cpu = current();
  // A processor number at or beyond the mask width cannot be shifted into a DWORD_PTR, e.g. 64 or
  // more on 64-bit.
  if (cpu >= sizeof(DWORD_PTR) * 8) return;
  const DWORD_PTR before =
      SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(1) << cpu);
  // SetThreadAffinityMask returns the previous mask, or 0 on failure, so 0 means not pinned.
  if (before == 0) return;
  cpu_ = static_cast<int>(cpu);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&before);
  previous_.assign(bytes, bytes + sizeof before);
}

ProcessorPin::~ProcessorPin() {
  if (cpu_ < 0) return;
  DWORD_PTR before = 0;
  std::memcpy(&before, previous_.data(), sizeof before);
  // Restores the saved mask on whichever thread runs the destructor, since GetCurrentThread names
  // the caller.
  SetThreadAffinityMask(GetCurrentThread(), before);
}

std::unique_ptr<IdleThread> StartIdleThread(std::function<void()> body, int cpu) {
  DWORD_PTR mask = 0;
  if (cpu >= 0) {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    // On failure process_mask stays 0, no bit is chosen and the thread runs unpinned.
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    // The cpu-th processor of the process's mask.
    int seen = 0;
    // Counts only processors in the process mask: with mask 0b1101, cpu 1 selects bit 2. A cpu
    // past the last set bit leaves mask 0 and the thread unpinned.
    for (int bit = 0; bit < static_cast<int>(sizeof(DWORD_PTR) * 8); ++bit) {
      const DWORD_PTR b = static_cast<DWORD_PTR>(1) << bit;
      if ((process_mask & b) == 0) continue;
      if (seen++ == cpu) {
        mask = b;
        break;
      }
    }
  }
  try {
    std::thread t([body = std::move(body), mask] {
      // Applied by the new thread to itself; failures are ignored and the body still runs.
      SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
      if (mask != 0) SetThreadAffinityMask(GetCurrentThread(), mask);
      body();
    });
    return std::make_unique<IdleThread>(std::move(t));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace rm::platform
