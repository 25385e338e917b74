#pragma once
// The disk access layer: the table of drives found at start-up, the selection, and the six sector
// operations on the selected drive. The generic rules live here; each platform path (Linux, the
// Windows NT family, Windows 95/98 through the driver, simulations for tests) is a DiskPlatform.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
  // Sectors a transfer can reach at all (the sector driver's 32-bit addresses); 0: no limit of
  // the path's own. A transfer that would reach this sector is refused, never cut.
  int64_t AddressableSectors = 0;
  // Model, serial, connection and rotation, where the platform can tell.
  DriveIdentity Identity{};
  // Why the drive is never written whatever it holds ("write-protected", "not answering"); empty
  // when only PartitionInfo and Removable decide.
  std::string WriteRefusal{};
  // What identifies the drive on its platform: the device or image path on Linux,
  // "\\.\PHYSICALDRIVEn" or "\\.\E:" on the Windows NT family, the device's hardware key
  // ("ROOT\SIMDISK\0") on Windows 95/98.
  std::string Path;
};

enum class TransferOp { Read, Write };

// Why a read or write failed: what was asked and the cause.
struct TransferError {
  TransferOp operation = TransferOp::Read;
  int64_t sector = 0;  // first sector asked for
  int32_t count = 0;   // sectors asked for
  // The system's number for the cause: errno on Linux, GetLastError on the Windows NT family,
  // the driver's completion status on Windows 95/98; 0 when no system call reported one (the
  // transfer was refused before it was issued, came back short, or never completed).
  int code = 0;
  std::string text;  // the cause in words
};

// "read of 8 sectors at sector 123456: Input/output error (EIO)"
std::string DescribeTransferError(const TransferError& error);

// A transfer that passed the rules, as a platform carries it out: the selected drive, a mapped
// buffer that holds `length` bytes, at least one sector, and a byte offset that fits 64 bits.
struct SectorTransfer {
  int64_t first = 0;   // first sector
  int32_t count = 0;   // sectors, at least 1
  int64_t offset = 0;  // first x BytesPerSector
  int32_t length = 0;  // count x BytesPerSector
  void* buffer = nullptr;
  bool copy = false;  // reads through the sector driver: move the data into the buffer
};

// What a platform says about a transfer it could not do: the system's number (see
// TransferError::code) and the cause in words.
struct TransferFault {
  int code = 0;
  std::string text;
};

class DiskAccess;
class WriteClaim;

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
  // DiskAccess has checked the transfer against the rules before it calls a platform; a
  // platform only transfers, and says in *fault why when it fails.
  virtual bool ReadSectors(const DiskAccess& disk, const SectorTransfer& t,
                           TransferFault& fault) = 0;
  virtual bool WriteSectors(const DiskAccess& disk, const SectorTransfer& t,
                            TransferFault& fault) = 0;
  // Called only with a buffer that DiskAccess accepted (not null, a positive length, aligned).
  virtual void MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) = 0;
  virtual void UnmapDataBuffer(const DiskAccess& disk) = 0;
  virtual uint32_t GetDriveFlags(const DiskAccess& disk) = 0;
  virtual int32_t GetMaxTransfer(const DiskAccess& disk) = 0;

  // The alignment the platform's transfers need of the mapped buffer (direct I/O: 4096).
  virtual uintptr_t BufferAlignment() const { return 1; }
  // Opens one block device or image file by its path and appends it, whatever the kind filter
  // says; false with a reason in *error otherwise. The Linux and Windows NT family paths open
  // drives this way.
  virtual bool AddDevicePath(DiskAccess& disk, const std::string& path,
                             int32_t sector_size_override, std::string* error);
  // Whether entry k is opened through a system service (udisks2 on Linux) with the user's
  // authorisation at Run Test, rather than directly.
  virtual bool ViaUdisks(const DiskAccess& /*disk*/, int32_t /*k*/) const { return false; }
  // After an enumeration that found nothing: why, and what the user can do; empty when the
  // platform has nothing to add or something was found.
  virtual std::string NoDriveReason(const DiskAccess& /*disk*/) const { return {}; }
  // The write test's last checks through the descriptor that writes (disk/write_check.h), on a
  // path that makes them; none on the others.
  virtual WriteClaim* Claims() { return nullptr; }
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

  // Transfers on the selected drive, true on success. Refused without reaching the platform
  // unless a buffer is mapped, a drive with a sector size is selected, the first sector and the
  // count are not negative, at least one sector is asked for, count x sector size fits the
  // mapped buffer, the byte offset fits 64 bits, the transfer stays below the sectors the path
  // can address, and (writes) it ends within the drive's SectorCount. Every failure, refused or
  // not, is kept as LastError().
  bool ReadSectors(int64_t first, int32_t count, bool copy);
  bool WriteSectors(int64_t first, int32_t count);
  // A null buffer, a length below 1 or a buffer the platform cannot use (alignment) leaves
  // nothing mapped; the transfers then say so. A new mapping forgets the last failure.
  void MapDataBuffer(void* buffer, int32_t length);
  void UnmapDataBuffer();
  uint32_t GetDriveFlags() { return platform_->GetDriveFlags(*this); }
  int32_t GetMaxTransfer() { return platform_->GetMaxTransfer(*this); }

  // The last transfer that failed since the buffer was mapped; empty when none did.
  const std::optional<TransferError>& LastError() const { return last_error_; }

  // AddDevicePath of the platform path (the Linux path opens devices and image files by path).
  bool AddDevicePath(const std::string& path, int32_t sector_size_override, std::string* error) {
    return platform_->AddDevicePath(*this, path, sector_size_override, error);
  }

  DiskPlatform& Platform() { return *platform_; }
  const DiskPlatform& Platform() const { return *platform_; }

  // Entries 1..DriveCount are valid; index 0 is unused so entry k is DriveTable[k].
  std::array<DriveEntry, MaxDrives + 1> DriveTable{};
  int32_t SelectedDrive = 0;
  DeviceHandleType CurrentDevice = 0;
  int32_t DriveCount = 0;
  bool IsWin9x = false;

 private:
  bool Transfer(TransferOp op, int64_t first, int32_t count, bool copy);
  // Keeps a failure of `op` and answers false.
  bool Fail(TransferOp op, int64_t first, int32_t count, int code, std::string text);

  std::unique_ptr<DiskPlatform> platform_;
  void* buffer_ = nullptr;
  int32_t buffer_length_ = 0;
  std::string unmapped_reason_ = "no buffer is mapped";
  std::optional<TransferError> last_error_;
  bool initialised_ = false;
  bool closed_ = false;
  bool restrict_ = true;
  std::string kinds_;
};

// " 8.5gb": one space, the byte size in units of 10^9 with one decimal, "gb"; empty when the size
// is not positive. Shared by the naming rules of every platform path.
std::string SizeSuffix(int64_t byte_size);

// The path entry k was opened from (DriveEntry::Path); empty when k is not a listed entry.
std::string DevicePath(const DiskAccess& disk, int32_t k);

// disk.AddDevicePath(...), for callers that hold the table only.
bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                   std::string* error);

// Whether entry k is opened through udisks2 at Run Test (DiskPlatform::ViaUdisks).
bool ViaUdisks(const DiskAccess& disk, int32_t k);

// Why the enumeration found no drive (DiskPlatform::NoDriveReason); empty otherwise.
std::string NoDriveReason(const DiskAccess& disk);

// The platform path this build runs on (Linux or Windows), chosen at build time.
std::unique_ptr<DiskPlatform> MakeSystemDiskPlatform();

}  // namespace rm::disk
