#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <string>

#include "tests/fixtures/loop/loop_device.h"

namespace rm::fixtures {
namespace {

std::string ReadSysfs(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  std::getline(in, value);
  return value;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(LoopFixture, AttachesWithSizeAndSectorSizeAndDetachesAfterwards) {
  ROTAMARK_REQUIRE_ROOT();
  for (int32_t sector_size : {512, 4096}) {
    LoopOptions opt;
    opt.size = 8 << 20;
    opt.sector_size = sector_size;
    std::string error;
    std::string sys, image;
    {
      auto loop = LoopDevice::Create(opt, &error);
      ASSERT_TRUE(loop) << error;
      sys = "/sys/block/" + loop->name();
      image = loop->image();
      EXPECT_EQ(ReadSysfs(sys + "/loop/backing_file"), image);
      EXPECT_EQ(ReadSysfs(sys + "/queue/logical_block_size"), std::to_string(sector_size));
      EXPECT_EQ(ReadSysfs(sys + "/size"), std::to_string((8 << 20) / 512));
    }
    // Another test process may attach the same device number at once: only our image counts.
    EXPECT_NE(ReadSysfs(sys + "/loop/backing_file"), image) << "still attached: " << sys;
    EXPECT_FALSE(Exists(image));
  }
}

TEST(LoopFixture, MountedContentIsMountedAndCleanedUp) {
  ROTAMARK_REQUIRE_ROOT();
  LoopOptions opt;
  opt.content = LoopContent::Ext4Mounted;
  std::string error, mount_point, sys, image;
  {
    auto loop = LoopDevice::Create(opt, &error);
    ASSERT_TRUE(loop) << error;
    mount_point = loop->mount_point();
    sys = "/sys/block/" + loop->name();
    image = loop->image();
    EXPECT_TRUE(Exists(mount_point + "/lost+found"));
  }
  EXPECT_FALSE(Exists(mount_point));
  EXPECT_NE(ReadSysfs(sys + "/loop/backing_file"), image);
}

TEST(LoopFixture, ImageBytesRoundTrip) {
  ROTAMARK_REQUIRE_ROOT();
  std::string error;
  auto loop = LoopDevice::Create({}, &error);
  ASSERT_TRUE(loop) << error;
  const std::string text = "rotamark";
  ASSERT_TRUE(loop->WriteImage(12345, text.data(), text.size()));
  auto back = loop->ReadImage(12345, text.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), text);
  EXPECT_FALSE(loop->ReadImage(loop->size(), 1)) << "read past the image end must fail";
}

}  // namespace
}  // namespace rm::fixtures
