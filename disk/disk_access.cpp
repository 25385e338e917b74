#include "disk/disk_access.h"

#include <utility>

#include "wingen/wingen.h"

namespace rm::disk {

DiskAccess::DiskAccess(std::unique_ptr<DiskPlatform> platform) : platform_(std::move(platform)) {}

DiskAccess::~DiskAccess() {
  CloseDrives();
}

void DiskAccess::InitDiskAccess() {
  if (initialised_) return;
  initialised_ = true;
  IsWin9x = platform_->InitDiskAccess(*this);
}

bool DiskAccess::EnumerateDrives(bool restrict, std::string_view kinds) {
  restrict_ = restrict;
  kinds_ = std::string(kinds);
  DriveCount = 0;
  platform_->EnumerateDrives(*this);
  return DriveCount > 0;
}

void DiskAccess::CloseDrives() {
  if (closed_) return;
  closed_ = true;
  platform_->CloseDrives(*this);
  for (auto& e : DriveTable) {
    e.DisplayName.clear();
    e.PartitionInfo.clear();
    e.WriteRefusal.clear();
  }
}

bool DiskAccess::KindAccepted(uint32_t kind) const {
  if (!restrict_) return true;
  const std::string hex = wingen::ByteToHex(static_cast<uint8_t>(kind & 0xFF));
  return kinds_.find(hex[1]) != std::string::npos;
}

bool DiskAccess::AddDrive(const DriveEntry& entry) {
  if (DriveCount >= MaxDrives) return false;
  ++DriveCount;
  DriveTable[static_cast<size_t>(DriveCount)] = entry;
  return true;
}

void DiskAccess::DropLastDrive() {
  if (DriveCount <= 0) return;
  DriveTable[static_cast<size_t>(DriveCount)] = DriveEntry{};
  --DriveCount;
}

void DiskAccess::SelectDrive(int32_t k) {
  if (k < 1 || k > DriveCount) return;
  SelectedDrive = k;
  CurrentDevice = DriveTable[static_cast<size_t>(k)].DeviceHandle;
}

bool DiskAccess::MayWrite(int32_t k) const {
  const auto& e = DriveTable[static_cast<size_t>(k)];
  return e.WriteRefusal.empty() && (e.PartitionInfo.empty() || e.Removable);
}

bool DiskAccess::HasMedium(int32_t k) const {
  const auto& e = DriveTable[static_cast<size_t>(k)];
  return e.SectorCount > 0 && e.BytesPerSector > 0 && e.BytesPerSector <= 4096 &&
         e.BytesPerSector % 512 == 0;
}

int64_t DiskAccess::PlannedSectors(int32_t k) const {
  const auto& e = DriveTable[static_cast<size_t>(k)];
  return e.AddressableSectors > 0 && e.AddressableSectors < e.SectorCount ? e.AddressableSectors
                                                                          : e.SectorCount;
}

std::string SizeSuffix(int64_t byte_size) {
  if (byte_size <= 0) return {};
  std::string suffix(" ");
  suffix += wingen::RealToText(1, static_cast<double>(byte_size) / 1'000'000'000.0);
  suffix += "gb";
  return suffix;
}

}  // namespace rm::disk
