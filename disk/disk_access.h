#pragma once
// The disk access layer: the table of drives found at start-up, the selection, and the six sector
// operations on the selected drive. The generic rules live here; each platform path (Linux, the
// Windows NT family, Windows 95/98 through the driver, simulations for tests) is a DiskPlatform.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "disk/drive_identity.h"

namespace rm::disk {

inline constexpr int MaxDrives = 64;

// Linux: a file descriptor; Windows NT family: a HANDLE; Windows 95/98: the driver's DeviceIndex.
using DeviceHandleType = std::intptr_t;

// Kinds of candidate drives (what decides whether a candidate is listed and how it is named).
inline constexpr uint32_t KindDisk = 0;
inline constexpr uint32_t KindRemovable = 2;
inline constexpr uint32_t KindCdRom = 5;
inline constexpr uint32_t KindFloppy = 10;

struct DriveEntry {
  int64_t SectorCount = 0;     // 0: no medium or no size found
  int32_t BytesPerSector = 0;  // 0 when no medium was found
  bool Removable = false;
  DeviceHandleType DeviceHandle = 0;
  uint32_t DevNode = 0;
  std::string PartitionInfo;  // "Partitioned", drive letters, a signature name, or empty = blank
  std::string DisplayName;
  // Sectors a transfer can reach, when the path cannot address the whole drive (the sector
  // driver's 32-bit addresses); 0: all of SectorCount.
  int64_t AddressableSectors = 0;
  // Model, serial, connection and rotation, where the platform can tell.
  DriveIdentity Identity{};
  // Why the drive is never written whatever it holds ("write-protected", "not answering"); empty
  // when only PartitionInfo and Removable decide.
  std::string WriteRefusal{};
};

class DiskAccess;

// One platform path of the disk access layer.
class DiskPlatform {
 public:
  virtual ~DiskPlatform() = default;
  // Decides whether this is Windows 95/98 and prepares what that path needs. Called once.
  virtual bool InitDiskAccess(DiskAccess& disk) = 0;
  // Appends the platform's drives with disk.AddDrive(), filtered by disk.KindAccepted().
  virtual void EnumerateDrives(DiskAccess& disk) = 0;
  // Releases what the entries hold (device handles).
  virtual void CloseDrives(DiskAccess& disk) = 0;
  // Run Test on the selected drive: makes it ready for a run that reads and, with `write`, also
  // writes (a path that opens drives only when asked, with the user's authorisation, opens it
  // here). False with the reason for the user in *why: no transfer is made then.
  virtual bool PrepareRun(DiskAccess& /*disk*/, bool /*write*/, std::string* /*why*/) {
    return true;
  }

  // The six operations, always on the selected drive (disk.Selected(), disk.CurrentDevice).
  virtual bool ReadSectors(const DiskAccess& disk, int64_t first, int32_t count, bool copy) = 0;
  virtual bool WriteSectors(const DiskAccess& disk, int64_t first, int32_t count) = 0;
  virtual void MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) = 0;
  virtual void UnmapDataBuffer(const DiskAccess& disk) = 0;
  virtual uint32_t GetDriveFlags(const DiskAccess& disk) = 0;
  virtual int32_t GetMaxTransfer(const DiskAccess& disk) = 0;
};

class DiskAccess {
 public:
  explicit DiskAccess(std::unique_ptr<DiskPlatform> platform);
  ~DiskAccess();
  DiskAccess(const DiskAccess&) = delete;
  DiskAccess& operator=(const DiskAccess&) = delete;

  // Runs once; a second call does nothing.
  void InitDiskAccess();
  // Empties the table, runs the platform path, and answers whether any drive was found.
  bool EnumerateDrives(bool restrict, std::string_view kinds);
  // Closes what the entries hold and releases the texts. Runs once; also run by the destructor.
  void CloseDrives();

  // Run Test: the platform makes the selected drive ready (see DiskPlatform::PrepareRun).
  bool PrepareRun(bool write, std::string* why) { return platform_->PrepareRun(*this, write, why); }

  // Whether a candidate of this kind is listed under the current restrict flag and kind text.
  bool KindAccepted(uint32_t kind) const;

  // Appends an entry; false (and nothing stored) when the table is full.
  bool AddDrive(const DriveEntry& entry);
  // Removes the newest entry again (a candidate refused after its entry was started).
  void DropLastDrive();

  // The drive list's selection: item index + 1. Sets SelectedDrive and CurrentDevice.
  void SelectDrive(int32_t k);
  const DriveEntry& Selected() const { return DriveTable[static_cast<size_t>(SelectedDrive)]; }
  // A drive may be written only when nothing occupies it or its medium is removable, and never
  // when the system refuses writes to it (WriteRefusal).
  bool MayWrite(int32_t k) const;
  // Whether Run Test accepts the drive: a size and a sector size that is a positive multiple of
  // 512 up to 4096.
  bool HasMedium(int32_t k) const;
  // The sectors a run plans over: SectorCount, cut to what transfers can reach.
  int64_t PlannedSectors(int32_t k) const;

  bool ReadSectors(int64_t first, int32_t count, bool copy) {
    return platform_->ReadSectors(*this, first, count, copy);
  }
  bool WriteSectors(int64_t first, int32_t count) {
    return platform_->WriteSectors(*this, first, count);
  }
  void MapDataBuffer(void* buffer, int32_t length) {
    platform_->MapDataBuffer(*this, buffer, length);
  }
  void UnmapDataBuffer() { platform_->UnmapDataBuffer(*this); }
  uint32_t GetDriveFlags() { return platform_->GetDriveFlags(*this); }
  int32_t GetMaxTransfer() { return platform_->GetMaxTransfer(*this); }

  DiskPlatform& Platform() { return *platform_; }

  // Entries 1..DriveCount are valid; index 0 is unused so entry k is DriveTable[k].
  std::array<DriveEntry, MaxDrives + 1> DriveTable{};
  int32_t SelectedDrive = 0;
  DeviceHandleType CurrentDevice = 0;
  int32_t DriveCount = 0;
  bool IsWin9x = false;

 private:
  std::unique_ptr<DiskPlatform> platform_;
  bool initialised_ = false;
  bool closed_ = false;
  bool restrict_ = true;
  std::string kinds_;
};

// " 8.5gb": one space, the byte size in units of 10^9 with one decimal, "gb"; empty when the size
// is not positive. Shared by the naming rules of every platform path.
std::string SizeSuffix(int64_t byte_size);

// The platform path this build runs on (Linux or Windows), chosen at build time.
std::unique_ptr<DiskPlatform> MakeSystemDiskPlatform();

}  // namespace rm::disk
