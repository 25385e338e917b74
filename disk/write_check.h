#pragma once
// The write test's last checks, made through the descriptor that writes. A path that can make
// them (Linux) implements WriteClaim; the others keep their own first-write behaviour.
//
//   confirmed the write test  -> ClaimForWrite(disk, k): "" or why the drive may not be written
//   Run Test, before 1st write -> ClaimForWrite again (the drive is held; it is checked afresh)
//   write test off / drive changed / program end -> ReleaseWrite(disk)
#include <cstdint>
#include <string>

#include "disk/disk_access.h"

namespace rm::disk {

class WriteClaim {
 public:
  virtual ~WriteClaim() = default;
  // Takes entry k for writing when it is not yet held (an exclusive descriptor, and a lock on an
  // image) and checks it: still the device or file that was listed and read, not in use by
  // anyone else, and nothing on it that was not there when it was listed (a partition table or a
  // signature that appeared since). Empty when the write test may go on, otherwise the reason,
  // and then nothing is held.
  virtual std::string ClaimForWrite(DiskAccess& disk, int32_t k) = 0;
  // Lets a held drive go.
  virtual void ReleaseWrite(DiskAccess& disk) = 0;
};

// ClaimForWrite of the drive table's platform; empty on a path without these checks.
std::string ClaimForWrite(DiskAccess& disk, int32_t k);
// ReleaseWrite of the drive table's platform; nothing on a path without these checks.
void ReleaseWrite(DiskAccess& disk);

}  // namespace rm::disk
