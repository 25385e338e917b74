/*
 * Forwards the write claim and release to the drive table's platform; both do nothing when it has
 * no WriteClaim.
 */
#include "disk/write_check.h"

namespace rm::disk {

std::string ClaimForWrite(DiskAccess& disk, int32_t k) {
  WriteClaim* claim = disk.Platform().Claims();
  // Without WriteClaim the empty reason lets the write test go on.
  return claim != nullptr ? claim->ClaimForWrite(disk, k) : std::string();
}

void ReleaseWrite(DiskAccess& disk) {
  if (WriteClaim* claim = disk.Platform().Claims()) claim->ReleaseWrite(disk);
}

}  // namespace rm::disk
