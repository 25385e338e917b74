/*
 * Keeps the generic rules of the disk access layer and hands the rest to its DiskPlatform.
 * Enumeration stores the kind filter, then lets the platform append entries through AddDrive and
 * DropLastDrive. SelectDrive fixes the drive every transfer uses. A buffer must be mapped before
 * any transfer. Transfer checks each request, and only one that passes reaches the platform; every
 * failure is kept until the next mapping.
 */
#include "disk/disk_access.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "wingen/wingen.h"

namespace rm::disk {

DiskAccess::DiskAccess(std::unique_ptr<DiskPlatform> platform) : platform_(std::move(platform)) {}

DiskAccess::~DiskAccess() {
  CloseDrives();
}

void DiskAccess::InitDiskAccess() {
  // The flag is set before the platform call, so a second call never reaches the platform.
  if (initialised_) return;
  initialised_ = true;
  IsWin9x = platform_->InitDiskAccess(*this);
}

bool DiskAccess::EnumerateDrives(bool restrict, std::string_view kinds) {
  // The filter is stored first because the platform asks KindAccepted for each candidate. Older
  // entries are not cleared; AddDrive overwrites them from 1 up.
  restrict_ = restrict;
  kinds_ = std::string(kinds);
  DriveCount = 0;
  platform_->EnumerateDrives(*this);
  return DriveCount > 0;
}

void DiskAccess::CloseDrives() {
  // The flag lets an explicit call and the destructor both run this without releasing handles
  // twice.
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
  // Only the kind's low byte counts, and only the second character ByteToHex gives for it is
  // looked up in the kind text.
  const std::string hex = wingen::ByteToHex(static_cast<uint8_t>(kind & 0xFF));
  return kinds_.find(hex[1]) != std::string::npos;
}

bool DiskAccess::AddDrive(const DriveEntry& entry) {
  // The count rises before the store, so entries fill 1..MaxDrives and index 0 stays unused; a
  // 65th entry is refused.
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
  // An index outside 1..DriveCount leaves the selection and CurrentDevice unchanged.
  if (k < 1 || k > DriveCount) return;
  SelectedDrive = k;
  CurrentDevice = DriveTable[static_cast<size_t>(k)].DeviceHandle;
}

bool DiskAccess::MayWrite(int32_t k) const {
  const auto& e = DriveTable[static_cast<size_t>(k)];
  // A partitioned removable medium may be written and a partitioned fixed disk may not; any
  // WriteRefusal text blocks both.
  return e.WriteRefusal.empty() && (e.PartitionInfo.empty() || e.Removable);
}

bool DiskAccess::HasMedium(int32_t k) const {
  const auto& e = DriveTable[static_cast<size_t>(k)];
  // 512 and 4096 pass; 520 (not a multiple of 512) and 8192 (above 4096) do not.
  return e.SectorCount > 0 && e.BytesPerSector > 0 && e.BytesPerSector <= 4096 &&
         e.BytesPerSector % 512 == 0;
}

int64_t DiskAccess::PlannedSectors(int32_t k) const {
  const auto& e = DriveTable[static_cast<size_t>(k)];
  // A limit cuts the plan only when below the size: 1000 addressable sectors on a 1500-sector
  // drive plan 1000.
  return e.AddressableSectors > 0 && e.AddressableSectors < e.SectorCount ? e.AddressableSectors
                                                                          : e.SectorCount;
}

bool DiskPlatform::AddDevicePath(DiskAccess&, const std::string&, int32_t, std::string* error) {
  if (error != nullptr)
    *error = "drives are opened by their path only on Linux and the Windows NT family";
  return false;
}

void DiskAccess::MapDataBuffer(void* buffer, int32_t length) {
  // Unmapping first means a refused buffer leaves nothing mapped, not the old one.
  UnmapDataBuffer();
  last_error_.reset();
  const uintptr_t alignment = platform_->BufferAlignment();
  if (buffer == nullptr || length <= 0) {
    unmapped_reason_ = "no buffer is mapped";
    return;
  }
  if (alignment > 1 && reinterpret_cast<uintptr_t>(buffer) % alignment != 0) {
    unmapped_reason_ = "the mapped buffer is not aligned to ";
    unmapped_reason_ += std::to_string(alignment);
    unmapped_reason_ += " bytes";
    return;
  }
  buffer_ = buffer;
  buffer_length_ = length;
  platform_->MapDataBuffer(*this, buffer, length);
}

void DiskAccess::UnmapDataBuffer() {
  const bool was_mapped = buffer_ != nullptr;
  buffer_ = nullptr;
  buffer_length_ = 0;
  unmapped_reason_ = "no buffer is mapped";
  if (was_mapped) platform_->UnmapDataBuffer(*this);
}

bool DiskAccess::ReadSectors(int64_t first, int32_t count, bool copy) {
  return Transfer(TransferOp::Read, first, count, copy);
}

bool DiskAccess::WriteSectors(int64_t first, int32_t count) {
  return Transfer(TransferOp::Write, first, count, false);
}

bool DiskAccess::Fail(TransferOp op, int64_t first, int32_t count, int code, std::string text) {
  last_error_ = TransferError{op, first, count, code, std::move(text)};
  return false;
}

bool DiskAccess::Transfer(TransferOp op, int64_t first, int32_t count, bool copy) {
  auto refuse = [&](std::string text) { return Fail(op, first, count, 0, std::move(text)); };
  if (buffer_ == nullptr) return refuse(unmapped_reason_);
  if (SelectedDrive < 1 || SelectedDrive > DriveCount) return refuse("no drive is selected");
  const DriveEntry& drive = Selected();
  const int64_t sector_size = drive.BytesPerSector;
  // Without a sector size a transfer would move nothing and look like a success.
  if (sector_size <= 0) return refuse("the drive has no sector size (no medium)");
  if (first < 0) return refuse("the first sector is negative");
  if (count < 0) return refuse("the sector count is negative");
  // Nothing moved is nothing measured: a transfer of no sectors is refused on every path.
  if (count == 0) return refuse("no sectors were asked for");
  // count fits 32 bits and so does the sector size, so the product fits 64 bits; 8 sectors of 512
  // bytes give 4096.
  const int64_t length = int64_t{count} * sector_size;
  if (length > buffer_length_) {
    std::string text = std::to_string(length);
    text += " bytes do not fit the mapped buffer of ";
    text += std::to_string(buffer_length_);
    text += " bytes";
    return refuse(std::move(text));
  }
  int64_t offset = 0;
  // first + count must fit so the limit checks below cannot overflow, then the offset and the
  // transfer's end offset must fit; first 1000 at 512 bytes gives offset 512000.
  if (first > std::numeric_limits<int64_t>::max() - count ||
      __builtin_mul_overflow(first, sector_size, &offset) ||
      offset > std::numeric_limits<int64_t>::max() - length)
    return refuse("the byte offset does not fit 64 bits");
  // With 1000 addressable sectors, first 996 and count 4 ends at 1000 and passes; count 5 is
  // refused.
  if (drive.AddressableSectors > 0 && first + count > drive.AddressableSectors) {
    std::string text("the path cannot address sectors at or beyond ");
    text += std::to_string(drive.AddressableSectors);
    return refuse(std::move(text));
  }
  // A write never reaches past the size the drive was listed with (an image file would grow).
  if (op == TransferOp::Write && first + count > drive.SectorCount) {
    std::string text("beyond the end of the drive (");
    text += std::to_string(drive.SectorCount);
    text += " sectors)";
    return refuse(std::move(text));
  }

  // length fits 32 bits here because it is at most buffer_length_.
  const SectorTransfer t{first, count, offset, static_cast<int32_t>(length), buffer_, copy};
  TransferFault fault;
  const bool ok = op == TransferOp::Read ? platform_->ReadSectors(*this, t, fault)
                                         : platform_->WriteSectors(*this, t, fault);
  if (ok) return true;
  // The kept error always has a cause in words, even when the platform gave none.
  if (fault.text.empty()) fault.text = "the platform gave no cause";
  return Fail(op, first, count, fault.code, std::move(fault.text));
}

std::string DescribeTransferError(const TransferError& error) {
  std::string text(error.operation == TransferOp::Read ? "read of " : "write of ");
  text += std::to_string(error.count);
  text += error.count == 1 ? " sector at sector " : " sectors at sector ";
  text += std::to_string(error.sector);
  text += ": ";
  text += error.text;
  return text;
}

std::string DevicePath(const DiskAccess& disk, int32_t k) {
  if (k < 1 || k > disk.DriveCount) return {};
  return disk.DriveTable[static_cast<size_t>(k)].Path;
}

bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                   std::string* error) {
  return disk.AddDevicePath(path, sector_size_override, error);
}

bool ViaUdisks(const DiskAccess& disk, int32_t k) {
  return k >= 1 && k <= disk.DriveCount && disk.Platform().ViaUdisks(disk, k);
}

std::string NoDriveReason(const DiskAccess& disk) {
  return disk.Platform().NoDriveReason(disk);
}

std::string SizeSuffix(int64_t byte_size) {
  if (byte_size <= 0) return {};
  std::string suffix(" ");
  suffix += wingen::RealToText(1, static_cast<double>(byte_size) / 1'000'000'000.0);
  suffix += "gb";
  return suffix;
}

}  // namespace rm::disk
