#include "disk/write_check.h"

namespace rm::disk {

std::string ClaimForWrite(DiskAccess& disk, int32_t k) {
  auto* claim = dynamic_cast<WriteClaim*>(&disk.Platform());
  return claim != nullptr ? claim->ClaimForWrite(disk, k) : std::string();
}

void ReleaseWrite(DiskAccess& disk) {
  if (auto* claim = dynamic_cast<WriteClaim*>(&disk.Platform())) claim->ReleaseWrite(disk);
}

}  // namespace rm::disk
