#include "disk/linux/sysfs_identity.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace rm::disk {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string s) {
  const auto not_space = [](char c) { return c != ' ' && c != '\n' && c != '\t' && c != '\0'; };
  while (!s.empty() && !not_space(s.back())) s.pop_back();
  size_t start = 0;
  while (start < s.size() && !not_space(s[start])) ++start;
  return s.substr(start);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Trimmed(text);
}

// SCSI and ATA disks give their serial number in the unit serial number page of their vital
// product data: a 4-byte header whose last byte is the length of the serial that follows.
std::string SerialFromVpd80(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (page.size() < 4 || page[1] != static_cast<char>(0x80)) return {};
  const size_t length = static_cast<unsigned char>(page[3]);
  if (page.size() < 4 + length) return {};
  return Trimmed(std::string(page.begin() + 4, page.begin() + 4 + static_cast<long>(length)));
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Where the device sits in the device tree tells how it is connected.
std::string ConnectionFromDevicePath(const std::string& name, const std::string& device_path) {
  if (name.rfind("loop", 0) == 0) return "loop";
  if (Contains(device_path, "/usb")) return "USB";
  if (name.rfind("nvme", 0) == 0 || Contains(device_path, "/nvme")) return "NVMe";
  if (Contains(device_path, "/ata")) return "SATA";
  if (name.rfind("mmcblk", 0) == 0 || Contains(device_path, "/mmc")) return "MMC";
  if (Contains(device_path, "/virtio")) return "virtio";
  if (Contains(device_path, "/firewire")) return "FireWire";
  if (Contains(device_path, "/host") && Contains(device_path, "/target")) return "SCSI";
  return {};
}

}  // namespace

DriveIdentity SysfsIdentity(const std::string& sys_block, const std::string& name) {
  DriveIdentity id;
  const fs::path dir = fs::path(sys_block) / name;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return id;
  const fs::path device = dir / "device";
  id.Model = ReadText(device / "model");
  if (id.Model.empty()) id.Model = ReadText(device / "name");  // MMC and SD cards
  const std::string vendor = ReadText(device / "vendor");
  // SCSI and USB disks keep the maker apart from the model; ATA disks report "ATA" there.
  if (!vendor.empty() && vendor != "ATA" && vendor.rfind("0x", 0) != 0 && !id.Model.empty() &&
      id.Model.rfind(vendor, 0) != 0)
    id.Model = vendor + " " + id.Model;
  id.Serial = ReadText(device / "serial");
  if (id.Serial.empty()) id.Serial = SerialFromVpd80(device / "vpd_pg80");
  const std::string rotational = ReadText(dir / "queue" / "rotational");
  if (rotational == "0" || rotational == "1") id.Rotational = rotational == "1" ? 1 : 0;
  const fs::path real = fs::canonical(dir, ec);
  id.Connection = ConnectionFromDevicePath(name, ec ? std::string() : real.string());
  return id;
}

int32_t SysfsLogicalBlockSize(const std::string& sys_block, const std::string& name) {
  const std::string text = ReadText(fs::path(sys_block) / name / "queue" / "logical_block_size");
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return static_cast<int32_t>(std::stol(text));
}

}  // namespace rm::disk
