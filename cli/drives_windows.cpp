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

const char* const kHelpExamples = R"(
Examples (in a command prompt started as administrator):
  rotamark-cli --list                    the drives, numbered from 1
  rotamark-cli 2                         read test of drive 2 of the list
  rotamark-cli \\.\PhysicalDrive1 --json r.json
  rotamark-cli \\.\E:                    a removable drive by its letter
  rotamark-cli --write \\.\PhysicalDrive2
                                         also the write test (asks first; blank or removable
                                         drives only)
  rotamark-cli --compare last 2          a run of drive 2 beside its last saved run
  rotamark-cli --history                 the runs kept (each user has a history of their own)
  rotamark-cli disk.img                  an image file, sized from the file

The figures also go to rotamark.log in the current folder, and each run is kept in the
history folder (%LOCALAPPDATA%\Rotamark\runs).
)";

const char* const kDevicePathExample = R"(\\.\PhysicalDrive1)";

}  // namespace rm::cli
