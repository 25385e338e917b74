// The simulated kernel's own bookkeeping, which every driver test relies on to find leaks and
// misuse: physical page limits, lock counts and aliases, memory contexts, and what it reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/kernel/kernel.h"

namespace rm::test {
namespace {

using namespace rm::platform::vxd;
using rm::sim::SimKernel;

// A stand-in module whose DeviceIoControl runs a test's code in the program's memory context.
std::function<void()> g_in_context;

// Runs the test's code only on W32_DEVICEIOCONTROL, so the other control messages sent while
// loading and unloading do nothing.
uint32_t ContextControl(uint32_t message, uint32_t, DIOCParams*) {
  if (message == W32_DEVICEIOCONTROL && g_in_context) g_in_context();
  return 0;
}

DDB MakeContextModule() {
  DDB ddb{};
  ddb.DDB_Control_Proc = ContextControl;
  return ddb;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SimKernelTest, PageAllocationKeepsToItsPhysicalRangeAndRefusesTheImpossible) {
  SimKernel kernel;
  uint32_t physical = 0;
  // 16 system pages with physical page numbers from 0 to 0xFFF, i.e. below 16 MB; `physical`
  // receives the first page's physical address.
  const LinAddr block = kernel._PageAllocate(16, PG_SYS, 0, 0, 0, 0xFFF, &physical, 0x0A);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(block % 4096, 0u);
  EXPECT_LE(physical / 4096, 0xFFFu);
  for (uint32_t page : kernel.PhysicalPagesOf(block, 16)) EXPECT_LE(page, 0xFFFu);
  EXPECT_EQ(kernel.AllocatedPages(), 16u);

  struct Case {
    const char* what;
    uint32_t pages, type, min_phys, max_phys;
  };
  const Case refused[] = {
      {"no pages", 0, PG_SYS, 0, 0xFFF},
      {"more pages than exist below 16 MB", 4096 - 16 + 1, PG_SYS, 0, 0xFFF},
      {"empty physical range", 1, PG_SYS, 0x200, 0x100},
      {"unknown page type", 1, 7, 0, 0xFFF},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kernel._PageAllocate(c.pages, c.type, 0, 0, c.min_phys, c.max_phys, nullptr, 0x0A),
              0u);
  }
  EXPECT_EQ(kernel.AllocatedPages(), 16u);

  EXPECT_TRUE(kernel._PageFree(block, 0));
  // A second free of the same block fails and is kept as a fault, which Leftovers reports after
  // Shutdown.
  EXPECT_FALSE(kernel._PageFree(block, 0));
  kernel.Shutdown();
  EXPECT_EQ(kernel.Leftovers(), "fault: _PageFree of 0xC0000000, which is no allocated block\n");
}

TEST(SimKernelTest, GlobalLockAliasesTheSamePagesAndCountsLocks) {
  SimKernel kernel;
  DDB module = MakeContextModule();
  ASSERT_TRUE(kernel.LoadDriver(module));
  const LinAddr record = kernel.AllocProgramMemory(32, 4096 - 16);

  LinAddr global = 0;
  bool unlocked = false;
  g_in_context = [&] {
    // The 32-byte record at offset 4080 spans two pages, so two are locked from inside the
    // program's context.
    global = kernel._LinPageLock(record / 4096, 2, PAGEMAPGLOBAL);
    const uint32_t word = 0x12345678;
    // global + 4080 + 12 reaches the same bytes as record + 12 through the alias.
    EXPECT_TRUE(kernel.WriteLinear(global + 4096 - 16 + 12, &word, 4));
  };
  kernel.DeviceIoControl(0, 0, 0, 0, 0);
  ASSERT_GE(global, SimKernel::kSystemArena);
  uint32_t seen = 0;
  ASSERT_TRUE(kernel.ProgramRead(record + 12, &seen, 4));
  EXPECT_EQ(seen, 0x12345678u);
  EXPECT_EQ(kernel.LockedPages(), 2u);
  EXPECT_EQ(kernel.PhysicalPagesOf(global, 2), kernel.PhysicalPagesOf(record & ~4095u, 2));

  // The alias reaches the pages from any thread; the private address only in the program's.
  EXPECT_TRUE(kernel.ReadLinear(global + 4096 - 16 + 12, &seen, 4));
  EXPECT_FALSE(kernel.ReadLinear(record + 12, &seen, 4));

  // Unlocking with the wrong count and outside the program's context fails and leaves the lock in
  // place.
  EXPECT_FALSE(kernel._LinPageUnLock(global / 4096, 1, PAGEMAPGLOBAL));  // wrong page count
  g_in_context = [&] { unlocked = kernel._LinPageUnLock(global / 4096, 2, PAGEMAPGLOBAL); };
  kernel.DeviceIoControl(0, 0, 0, 0, 0);
  g_in_context = nullptr;
  EXPECT_TRUE(unlocked);
  EXPECT_EQ(kernel.LockedPages(), 0u);
  EXPECT_FALSE(kernel.ReadLinear(global, &seen, 4));  // the alias is gone

  EXPECT_TRUE(kernel.UnloadDriver());
  kernel.Shutdown();
  const std::string left = kernel.Leftovers();
  // The misuses above stay listed as faults, while no page lock remains once the right unlock has
  // run.
  EXPECT_TRUE(Contains(left, "outside its memory context")) << left;
  EXPECT_TRUE(Contains(left, "matches no lock")) << left;
  EXPECT_TRUE(Contains(left, "access to unmapped page")) << left;
  EXPECT_FALSE(Contains(left, "page lock")) << left;
}

TEST(SimKernelTest, LeftoversNameWhatIsStillHeld) {
  SimKernel kernel;
  DDB module = MakeContextModule();
  ASSERT_TRUE(kernel.LoadDriver(module));
  const LinAddr buffer = kernel.AllocProgramMemory(8192);
  ASSERT_NE(kernel._PageAllocate(2, PG_SYS, 0, 0, 0, 0xFFF, nullptr, 0x0A), 0u);
  g_in_context = [&] { EXPECT_NE(kernel._LinPageLock(buffer / 4096, 2, PAGEMAPGLOBAL), 0u); };
  kernel.DeviceIoControl(0, 0, 0, 0, 0);
  g_in_context = nullptr;
  kernel.Shutdown();
  // One allocation of 2 pages and one lock over 2 pages, counted once per page, and the module
  // never unloaded.
  EXPECT_EQ(kernel.Leftovers(),
            "driver still loaded\n1 page allocation(s)\n1 page lock(s)\n2 page lock count(s)\n");
}

}  // namespace
}  // namespace rm::test
