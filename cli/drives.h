#pragma once
// What the console programs need of the drives beyond the disk layer, one implementation per
// system (drives_linux.cpp, drives_windows.cpp): what the system tells of a drive by its path, and
// what must run beside a run for the user to authorise access to the drive.
#include <cstdint>
#include <memory>
#include <string>

#include "disk/disk_access.h"

namespace rm::cli {

// What the system tells of the drive at `path` (model, serial ...); nothing for an image file.
disk::DriveIdentity IdentityAt(const std::string& path);

// Starts what the user needs to authorise access to entry k, when the system asks for it (on
// Linux, polkit's text agent for a drive reached through udisks2); it is ended when the result is
// released. Null when nothing is needed.
std::shared_ptr<void> StartAuthorisation(disk::DiskAccess& disk, int32_t k);

// The help's examples of naming drives, in this system's terms (device paths, who may open them,
// where the history folder is), and a device path for the DRIVE option's text.
extern const char* const kHelpExamples;
extern const char* const kDevicePathExample;

}  // namespace rm::cli
