// A drive that does not answer never holds up the list: each drive's open, size and probe has a
// time limit, and the drive that ran out of it is listed without a size and is never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "disk/linux/linux_disk.h"
#include "disk/write_check.h"
#include "tests/fixtures/eio/eio_drive.h"
#include "tests/fixtures/loop/loop_device.h"

namespace rm::disk {
namespace {

TEST(SlowDrive, HeldDriveIsListedNotAnsweringAndHoldsUpNobody) {
  ROTAMARK_REQUIRE_ROOT();
  std::string error;
  // Every read of the drive waits until the hold is released: the probe never finishes.
  auto held = fixture::EioDrive::Create({.size_bytes = 8 << 20, .hold_count = 16384}, &error);
  ASSERT_TRUE(held) << error;
  fixtures::LoopOptions opt;
  opt.size = 8 << 20;
  auto blank = fixtures::LoopDevice::Create(opt, &error);
  ASSERT_TRUE(blank) << error;
  const std::string held_name = held->Device().substr(held->Device().rfind('/') + 1);

  LinuxDiskOptions options;
  const std::vector<std::string> names = {held_name, blank->name()};
  options.only = [names](const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  options.probe_timeout_ms = 5000;
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>(options));
  disk.InitDiskAccess();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(disk.EnumerateDrives(false, ""));
  // Far above the limit, far below "forever": the listing did not wait for the held read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(disk.DriveCount, 2);
  for (int32_t k = 1; k <= 2; ++k) {
    const DriveEntry& e = disk.DriveTable[static_cast<size_t>(k)];
    if (e.DisplayName == held_name) {
      EXPECT_EQ(e.SectorCount, 0);
      EXPECT_EQ(e.WriteRefusal, kNotAnswering);
      EXPECT_FALSE(disk.MayWrite(k));
      EXPECT_FALSE(disk.HasMedium(k));
      EXPECT_NE(ClaimForWrite(disk, k).find("not answering"), std::string::npos);
    } else {
      EXPECT_EQ(e.DisplayName, blank->name() + " 0.0gb");
      EXPECT_EQ(e.SectorCount, (8 << 20) / 512);
      EXPECT_TRUE(disk.MayWrite(k));
    }
  }
  EXPECT_GE(held->ReadsHeld(), 1);
  // The abandoned probe finishes once the drive answers, and lets go of it (the fixture can
  // then detach it).
  held->ReleaseHold();
}

}  // namespace
}  // namespace rm::disk
