#include "cli/drives.h"

#include <sys/stat.h>

#include <filesystem>

#include "disk/linux/polkit_agent.h"
#include "disk/linux/sysfs_identity.h"

namespace rm::cli {

// The identity sysfs gives a block device; nothing known for anything else.
disk::DriveIdentity IdentityAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  return disk::SysfsIdentity("/sys/block",
                             (ec ? std::filesystem::path(path) : real).filename().string());
}

std::shared_ptr<void> StartAuthorisation(disk::DiskAccess& disk, int32_t k) {
  // A drive reached through udisks2 is opened at Run Test, after polkit has asked for the user's
  // authorisation: an agent on this terminal asks, as udisksctl's does.
  if (!disk::ViaUdisks(disk, k)) return nullptr;
  return disk::TextAuthAgent::Start();
}

}  // namespace rm::cli
