#include "disk/disk_access.h"
#include "disk/nt/nt_disk_platform.h"
#include "disk/win9x/win9x_disk_platform.h"

namespace rm::disk {

// Windows builds: the NT family path over the system's own Win32 calls, with the driver path
// taking over on Windows 95/98.
std::unique_ptr<DiskPlatform> MakeSystemDiskPlatform() {
  return std::make_unique<NtDiskPlatform>(
      platform::win32::SystemWin32Api(),
      [](platform::win32::Win32Api& api) -> std::unique_ptr<DiskPlatform> {
        return std::make_unique<Win9xDiskPlatform>(api);
      });
}

}  // namespace rm::disk
