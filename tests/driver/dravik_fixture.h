#pragma once
// A simulated Windows 95/98 kernel with image-backed disks, DRAVIK loaded into it, and the
// program-side helpers the tests use to talk to the driver through DeviceIoControl. Every test
// ends by unloading the driver and asking the kernel for anything left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/dravik.h"
#include "platform/vxd/dravik_protocol.h"
#include "sim/kernel/kernel.h"
#include "tests/fixtures/images/image_files.h"

namespace rm::test {

using rm::platform::vxd::LinAddr;

// Byte i of every test image.
inline uint8_t ImageByte(uint64_t i) {
  return static_cast<uint8_t>((i >> 9) * 31 + i);
}

class DravikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    images_ = std::make_unique<ImageFiles>("dravik");
    kernel_ = std::make_unique<rm::sim::SimKernel>();
  }

  void TearDown() override {
    if (kernel_->DriverLoaded()) {
      EXPECT_TRUE(kernel_->WaitIdle());
      EXPECT_TRUE(kernel_->UnloadDriver());
    }
    kernel_->Shutdown();
    EXPECT_EQ(kernel_->Leftovers(), "");
    kernel_.reset();
    images_.reset();
  }

  // An image file of `bytes` holding ImageByte(i) at offset i.
  std::string MakeImage(const std::string& name, uint32_t bytes) {
    return images_->Make(name, bytes, ImageByte);
  }

  std::vector<uint8_t> ImageBytes(const std::string& path, uint64_t offset, uint32_t bytes) {
    return ImageFiles::Read(path, offset, bytes);
  }

  rm::sim::DiskSpec Disk(const std::string& image) {
    rm::sim::DiskSpec spec;
    spec.image = image;
    spec.vendor = "ROTA";
    spec.product = "SIMDISK";
    spec.revision = "1.0";
    spec.dev_node = 0x00C0FFEE;
    return spec;
  }

  void Load() { ASSERT_TRUE(kernel_->LoadDriver(rm::driver::DRAVIK_DDB)); }

  // Program memory holding `words`.
  LinAddr Words(const std::vector<uint32_t>& words, uint32_t offset = 0) {
    const auto bytes = static_cast<uint32_t>(words.size() * 4);
    const LinAddr address = kernel_->AllocProgramMemory(bytes, offset);
    EXPECT_TRUE(kernel_->ProgramWrite(address, words.data(), bytes));
    return address;
  }

  std::vector<uint8_t> Program(LinAddr address, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    EXPECT_TRUE(kernel_->ProgramRead(address, data.data(), bytes));
    return data;
  }

  uint32_t ProgramWord(LinAddr address) {
    uint32_t value = 0;
    EXPECT_TRUE(kernel_->ProgramRead(address, &value, 4));
    return value;
  }

  std::vector<uint8_t> System(LinAddr address, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    EXPECT_TRUE(kernel_->Peek(address, data.data(), bytes));
    return data;
  }

  // A per-device query with a 4-byte DeviceIndex input; the answer.
  uint32_t Query(uint32_t code, uint32_t index, LinAddr out, uint32_t out_size) {
    return kernel_->DeviceIoControl(code, Words({index}), 4, out, out_size);
  }

  std::unique_ptr<ImageFiles> images_;
  std::unique_ptr<rm::sim::SimKernel> kernel_;
};

}  // namespace rm::test
