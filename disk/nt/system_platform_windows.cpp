#include "disk/disk_access.h"
#include "disk/nt/nt_disk_platform.h"

namespace rm::disk {

// Windows builds: the NT family path over the system's own Win32 calls. The Windows 95/98 driver
// path plugs in here as the second argument once it exists.
std::unique_ptr<DiskPlatform> MakeSystemDiskPlatform() {
  return std::make_unique<NtDiskPlatform>(platform::win32::SystemWin32Api());
}

}  // namespace rm::disk
