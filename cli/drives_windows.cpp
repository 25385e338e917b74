#include "cli/drives.h"

namespace rm::cli {

// The NT family path reads no model or serial.
disk::DriveIdentity IdentityAt(const std::string&) {
  return {};
}

// Windows asks for no authorisation at run time: a drive that could be listed can be read.
std::shared_ptr<void> StartAuthorisation(disk::DiskAccess&, int32_t) {
  return nullptr;
}

}  // namespace rm::cli
