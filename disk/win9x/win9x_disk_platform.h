#pragma once
// The Windows 95/98 disk path: the program cannot open disks there, so it loads its sector driver
// DRAVIK ("\\.\DRAVIK"), lists the devices the driver reports that the registry ties to the
// system's disks, and hands every transfer to the driver, one request at a time, waiting for the
// driver's completion event.
#include <cstdint>
#include <functional>
#include <string>

#include "disk/disk_access.h"
#include "platform/vxd/dravik_protocol.h"
#include "platform/win32/win32_api.h"

namespace rm::disk {

// What the path needs from its surroundings beyond the Win32 calls.
struct Win9xHooks {
  // The 32-bit linear address under which the driver reaches `bytes` of program memory at
  // `address`. On Windows 95/98 a program pointer is that address; a simulated machine maps.
  std::function<uint32_t(const void* address, uint32_t bytes)> LinearAddress;
  // The file look-up of the CD-ROM probe (default: wingen::FileExistsAny).
  std::function<bool(const std::string& path)> FileExists;
};

// The driver's sector address is a 32-bit word: sectors at or beyond this are out of its reach.
inline constexpr int64_t kDriverAddressLimit = int64_t{1} << 32;
// How long a read or write waits for the driver's completion.
inline constexpr uint32_t kCompletionWaitMs = 5000;

class Win9xDiskPlatform final : public DiskPlatform {
 public:
  explicit Win9xDiskPlatform(platform::win32::Win32Api& api, Win9xHooks hooks = {});
  // Program end: closes the event and the driver handle, which unloads the driver.
  ~Win9xDiskPlatform() override;
  Win9xDiskPlatform(const Win9xDiskPlatform&) = delete;
  Win9xDiskPlatform& operator=(const Win9xDiskPlatform&) = delete;

  // Looks up OpenVxDHandle, creates the completion event and its ring-0 handle. True: the path
  // is ready; false when any step failed (the path then lists no drives).
  bool InitDiskAccess(DiskAccess& disk) override;
  void EnumerateDrives(DiskAccess& disk) override;
  // The entries hold device indices, not handles: nothing to close.
  void CloseDrives(DiskAccess& disk) override;

  bool ReadSectors(const DiskAccess& disk, const SectorTransfer& t, TransferFault& fault) override;
  bool WriteSectors(const DiskAccess& disk, const SectorTransfer& t, TransferFault& fault) override;
  void MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) override;
  void UnmapDataBuffer(const DiskAccess& disk) override;
  // The driver's flag word for the selected device; 0 when the driver refuses the query.
  uint32_t GetDriveFlags(const DiskAccess& disk) override;
  // The driver's largest transfer; the smallest size a run may use (32,768) when it refuses.
  int32_t GetMaxTransfer(const DiskAccess& disk) override;

  // Whether a request whose wait ran out has not completed yet; the drive is left alone then.
  bool LateRequestPending() const { return late_pending_; }
  const platform::vxd::SectorRequest& Request() const { return request_; }

 private:
  // One per-device query with the 4-byte DeviceIndex input; false when the driver refuses.
  bool Query(uint32_t code, uint32_t index, void* out, uint32_t out_size);
  // Fills in the letters, sector size and medium of a new entry from the registry; false when
  // the device cannot be tied to the registry (the entry is dropped).
  bool ReadRegistry(DriveEntry& e);
  void ApplyLetter(DriveEntry& e);
  bool Transfer(const DiskAccess& disk, uint32_t code, const SectorTransfer& t, uint32_t copy,
                TransferFault& fault);
  // Waits for a completion that came too late for its own wait; true once it has arrived.
  bool SettleLateRequest();
  uint32_t LinearAddress(const void* address, uint32_t bytes) const;

  platform::win32::Win32Api& api_;
  Win9xHooks hooks_;
  bool ready_ = false;
  platform::win32::HANDLE completion_event_ = platform::win32::NULL_HANDLE;
  uint32_t vxd_event_handle_ = 0;
  platform::win32::HANDLE driver_handle_ = platform::win32::INVALID_HANDLE_VALUE;

  // The one request record. It lives as long as this object, so its address never changes while
  // the driver holds it locked.
  alignas(32) platform::vxd::SectorRequest request_{};
  void* io_buffer_ = nullptr;
  int32_t io_length_ = 0;
  bool mapped_ = false;
  bool late_pending_ = false;
};

}  // namespace rm::disk
