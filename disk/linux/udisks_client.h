#pragma once
// The udisks2 service over the system D-Bus (sd-bus): the block devices it reports, and
// Block.OpenDevice, through which an ordinary user gets a descriptor of a raw device once polkit
// has authorised it. The bus address comes from DBUS_SYSTEM_BUS_ADDRESS when it is set.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive_identity.h"

namespace rm::disk {

// One block device as udisks2 reports it (its Block object, with what its Drive, Loop,
// Partition, PartitionTable and Filesystem interfaces add).
struct UdisksBlock {
  std::string object_path;     // "/org/freedesktop/UDisks2/block_devices/sda"
  std::string device;          // "/dev/sda"
  uint64_t device_number = 0;  // dev_t of the device node
  uint64_t size = 0;           // bytes
  bool read_only = false;
  bool partition = false;         // a partition of another block device
  bool partition_table = false;   // holds a partition table
  std::string id_usage;           // "filesystem", "raid", "crypto", "other" or empty
  std::string id_type;            // "ext4", "LVM2_member", "swap" ... or empty
  bool has_drive = false;         // belongs to a drive (a disk, not a loop or mapper device)
  std::string loop_backing_file;  // a loop device's backing file
  bool removable = false;         // the drive's medium is removable
  bool optical = false;           // the drive is a CD/DVD/BD drive
  DriveIdentity identity;         // model, serial, connection and rotation of the drive
};

// Why a call to udisks2 failed.
enum class UdisksFailure {
  None,
  Unavailable,    // no system bus, or no udisks2 on it
  NotAuthorized,  // polkit refused the authorisation, or no agent could ask for it
  Dismissed,      // the user dismissed the authorisation request
  Gone,           // the block device is no longer there
  Refused,        // the service refused the request (mode, flags, device state)
};

struct UdisksError {
  UdisksFailure failure = UdisksFailure::None;
  std::string name;     // the D-Bus error name
  std::string message;  // the service's own text
};

// Every block device udisks2 reports, in no particular order; nullopt with the reason in *error
// when the service cannot be reached.
std::optional<std::vector<UdisksBlock>> ListUdisksBlocks(UdisksError* error);

// Block.OpenDevice on the block object: mode "r", or "rw" with `write`, always O_DIRECT and for
// writes O_EXCL. Allows interactive authorisation (the polkit agent may ask the user). Returns
// the descriptor (close-on-exec, the caller's to close) or -1 with the reason in *error.
int UdisksOpenDevice(const std::string& object_path, bool write, UdisksError* error);

// A sentence for the user about a failure to open `device` (for reading, or with `write` for
// writing) through udisks2: what happened and what to do.
std::string UdisksOpenFailureText(const UdisksError& error, const std::string& device, bool write);

}  // namespace rm::disk
