#pragma once
// The order rotamark-cli lists drives in: by device path, numbers by their value and the
// kernel's letter names by their count (loop2 before loop10; sda, sdb ... sdz, sdaa).
#include <cstdint>
#include <string_view>
#include <vector>

#include "disk/disk_access.h"

namespace rm::cli {

// Compares runs of digits by value and runs of letters as text, except that after a common
// stem of two or more letters a shorter rest comes first (sdb before sdaa, as the kernel names
// them).
bool NaturalLess(std::string_view a, std::string_view b);

// Entries 1..DriveCount of the table, in natural order of their device paths.
std::vector<int32_t> NaturalDriveOrder(disk::DiskAccess& disk);

}  // namespace rm::cli
