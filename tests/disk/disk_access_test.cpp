#include "disk/disk_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fixtures/listed/listed_platform.h"

namespace rm::disk {
namespace {

// A platform path that offers a fixed list of candidates by kind, as the real paths do.
class ListPlatform final : public fixtures::ListedPlatform {
 public:
  explicit ListPlatform(std::vector<uint32_t> kinds, std::vector<int>* closed = nullptr)
      : kinds_(std::move(kinds)), closed_(closed) {}
  void EnumerateDrives(DiskAccess& d) override {
    int n = 0;
    for (uint32_t kind : kinds_) {
      ++n;
      if (!d.KindAccepted(kind)) continue;
      DriveEntry e;
      e.DeviceHandle = 100 + n;
      e.DisplayName = "drive" + std::to_string(n);
      d.AddDrive(e);
    }
  }
  void CloseDrives(DiskAccess& d) override {
    for (int k = 1; k <= d.DriveCount; ++k)
      if (closed_) closed_->push_back(static_cast<int>(d.DriveTable[k].DeviceHandle));
  }

 private:
  std::vector<uint32_t> kinds_;
  std::vector<int>* closed_;
};

TEST(KindAccepted, RestrictAndKindText) {
  struct Case {
    bool restrict;
    const char* kinds;
    std::vector<uint32_t> listed;
  } cases[] = {
      {true, "02A", {0, 2, 10, 16, 0x1A}},
      {false, "02A", {0, 2, 5, 10, 16, 0x1A, 7}},
      {true, "", {}},
      {true, "5", {5}},
  };
  for (const auto& c : cases) {
    DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>{0, 2, 5, 10, 16, 0x1A, 7}));
    const bool any = d.EnumerateDrives(c.restrict, c.kinds);
    EXPECT_EQ(any, !c.listed.empty()) << c.kinds;
    EXPECT_EQ(d.DriveCount, static_cast<int32_t>(c.listed.size())) << c.kinds;
  }
}

TEST(DriveTable, SelectionFollowsListPosition) {
  std::vector<int> closed;
  {
    DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>{0, 5, 0, 2}, &closed));
    ASSERT_TRUE(d.EnumerateDrives(true, "02A"));
    ASSERT_EQ(d.DriveCount, 3);
    d.SelectDrive(3);  // the third list item
    EXPECT_EQ(d.SelectedDrive, 3);
    EXPECT_EQ(d.CurrentDevice, 104);
    EXPECT_EQ(d.Selected().DisplayName, "drive4");
    d.SelectDrive(4);  // out of range: unchanged
    EXPECT_EQ(d.SelectedDrive, 3);
  }
  EXPECT_EQ(closed, (std::vector<int>{101, 103, 104}));  // the destructor closes once
}

TEST(DriveTable, NeverStoresBeyondMaxDrives) {
  DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>(70, 0)));
  ASSERT_TRUE(d.EnumerateDrives(true, "0"));
  EXPECT_EQ(d.DriveCount, MaxDrives);
  EXPECT_EQ(d.DriveTable[MaxDrives].DisplayName, "drive64");
  d.DropLastDrive();
  EXPECT_EQ(d.DriveCount, MaxDrives - 1);
  EXPECT_TRUE(d.DriveTable[MaxDrives].DisplayName.empty());
}

TEST(DriveTable, WriteRuleAndMedium) {
  DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>{}));
  DriveEntry blank{1000, 512, false, 1, 0, "", "a"};
  DriveEntry partitioned{1000, 512, false, 2, 0, "Partitioned", "b"};
  DriveEntry lettered{1000, 512, true, 3, 0, "E", "c"};
  DriveEntry nomedium{0, 0, true, 4, 0, "", "d"};
  DriveEntry fourk{1000, 4096, false, 5, 0, "", "e"};
  DriveEntry odd{1000, 520, false, 6, 0, "", "f"};
  for (const auto& e : {blank, partitioned, lettered, nomedium, fourk, odd}) d.AddDrive(e);
  EXPECT_TRUE(d.MayWrite(1));
  EXPECT_FALSE(d.MayWrite(2));
  EXPECT_TRUE(d.MayWrite(3));
  EXPECT_TRUE(d.HasMedium(1));
  EXPECT_FALSE(d.HasMedium(4));
  EXPECT_TRUE(d.HasMedium(5));
  EXPECT_FALSE(d.HasMedium(6));
}

TEST(SizeSuffix, NamingRule) {
  EXPECT_EQ(SizeSuffix(8'455'200'768), " 8.5gb");
  EXPECT_EQ(SizeSuffix(100'663'296), " 0.1gb");
  EXPECT_EQ(SizeSuffix(40'020'664'320), " 40.0gb");
  EXPECT_EQ(SizeSuffix(4'000'787'030'016), " 4000.8gb");
  EXPECT_EQ(SizeSuffix(0), "");
  EXPECT_EQ(SizeSuffix(-512), "");
}

}  // namespace
}  // namespace rm::disk
