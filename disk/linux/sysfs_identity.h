#pragma once
// Drive identity from sysfs, readable by every user: model and serial from the device's own
// files, rotation from the request queue, the connection from where the device sits in the
// device tree.
#include <string>

#include "disk/drive_identity.h"

namespace rm::disk {

// The identity of the whole-disk device `name` ("sda", "nvme0n1") under `sys_block`. Fields
// sysfs does not tell stay unknown.
DriveIdentity SysfsIdentity(const std::string& sys_block, const std::string& name);

// The logical sector size sysfs gives for `name`, or 0 when it gives none.
int32_t SysfsLogicalBlockSize(const std::string& sys_block, const std::string& name);

}  // namespace rm::disk
