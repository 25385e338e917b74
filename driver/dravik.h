#pragma once
// DRAVIK, the sector driver: a dynamically loadable Windows 95/98 virtual device that joins the
// I/O Supervisor, keeps a table of the physical disks IOS reports and carries out sector reads
// and writes for the program through DeviceIoControl. Its one export is its device descriptor
// block; the host that loads the module enters it only through the DDB's control procedure and
// the event routine it registers with IOS.
#include "platform/vxd/vxd.h"

namespace rm::driver {

// Export ordinal 1 of the module.
extern rm::platform::vxd::DDB DRAVIK_DDB;

inline constexpr const char* kModuleFileName = "DRAVIK.VXD";
inline constexpr const char* kModuleDescription = "Read function test";

}  // namespace rm::driver
