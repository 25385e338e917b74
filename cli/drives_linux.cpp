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

const char* const kHelpExamples = R"(
Examples:
  sudo rotamark-cli --list               the drives, numbered from 1
  sudo rotamark-cli 2                    read test of drive 2 of the list
  sudo rotamark-cli /dev/sdb --json r.json
  sudo rotamark-cli --write /dev/sdc     also the write test (asks first; blank drives only)
  sudo rotamark-cli --compare last 2     a run of drive 2 beside its last saved run
  sudo rotamark-cli --history            the runs kept (each user has a history of their own)
  rotamark-cli --sector-size 4096 disk.img

The figures also go to rotamark.log in the current directory, and each run is kept in
the history folder ($XDG_DATA_HOME/rotamark/runs, by default ~/.local/share/rotamark/runs).
)";

const char* const kDevicePathExample = "/dev/sdb";

}  // namespace rm::cli
