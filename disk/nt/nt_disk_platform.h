#pragma once
// The Windows disk path over the Win32 calls: start-up decides between the Windows NT family and
// Windows 95/98; on the NT family the drives are opened as raw devices ("\\.\PHYSICALDRIVEn",
// "\\.\X:") and every transfer is a positioned ReadFile or WriteFile on the drive's handle.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disk/disk_access.h"
#include "platform/win32/win32_api.h"

namespace rm::disk {

// Builds the Windows 95/98 path (the sector driver client) over the same Win32 calls.
using Win9xPathFactory =
    std::function<std::unique_ptr<DiskPlatform>(platform::win32::Win32Api& api)>;

class NtDiskPlatform final : public DiskPlatform {
 public:
  // `win9x` builds the path that takes over every operation when the system turns out to be
  // Windows 95/98; without it such a system lists no drives.
  explicit NtDiskPlatform(platform::win32::Win32Api& api, Win9xPathFactory win9x = {});

  bool InitDiskAccess(DiskAccess& disk) override;
  void EnumerateDrives(DiskAccess& disk) override;
  void CloseDrives(DiskAccess& disk) override;

  bool ReadSectors(const DiskAccess& disk, const SectorTransfer& t, TransferFault& fault) override;
  bool WriteSectors(const DiskAccess& disk, const SectorTransfer& t, TransferFault& fault) override;
  void MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) override;
  void UnmapDataBuffer(const DiskAccess& disk) override;
  uint32_t GetDriveFlags(const DiskAccess& disk) override;
  int32_t GetMaxTransfer(const DiskAccess& disk) override;

  // One opened candidate of kind `kind`: number is the physical drive number or -1, name the
  // display name to start from (none: "Drive"), letter the drive letter or 0, path the device
  // path it was opened by. The entry keeps the handle; a candidate that is not listed has its
  // handle closed at once.
  void AddNtDrive(DiskAccess& disk, platform::win32::HANDLE handle, uint32_t kind, int number,
                  const std::optional<std::string>& name, char letter, std::string path = {});

  // Opens one drive by its device path ("\\.\PHYSICALDRIVEn", "\\.\E:", as the listing
  // opens it) or an image file, and appends it whatever the kind filter says. An image file is
  // sized from the file, in 512-byte sectors unless `sector_size_override` (a multiple of 512 up to
  // 4096) says otherwise. False with the reason in *error.
  bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                     std::string* error) override;
  // On the NT family: only administrators may open drives.
  std::string NoDriveReason(const DiskAccess& disk) const override;

 private:
  // Whether the drive's layout lists an entry with a partition type; nullopt when the layout
  // could not be read completely.
  std::optional<bool> LayoutHasTypedEntry(platform::win32::HANDLE handle);
  bool Transfer(const DiskAccess& disk, const SectorTransfer& t, bool write, TransferFault& fault);
  // Whether the Windows 95/98 path exists; says why in *fault when not.
  bool Win9xPath(TransferFault& fault) const;

  platform::win32::Win32Api& api_;
  Win9xPathFactory win9x_factory_;
  // Windows 95/98: the path that carries out every operation (null on the NT family).
  std::unique_ptr<DiskPlatform> win9x_;
  bool is_win9x_ = false;
  // AddDevicePath: the drive asked for is listed whatever its kind.
  bool any_kind_ = false;
};

}  // namespace rm::disk
