/*
 * Talks to the udisks2 service on the system bus through sd-bus. ListUdisksBlocks calls
 * ObjectManager.GetManagedObjects and decodes the nested reply through ReadManagedObjects,
 * ReadProperties and ReadVariant into an object path → interface → property → Value map. It then
 * builds one UdisksBlock for each object with a Block interface, adding what the Drive object
 * named by its Drive property reports. UdisksOpenDevice calls Block.OpenDevice with interactive
 * authorisation allowed and keeps its own copy of the returned descriptor. Both calls turn bus
 * errors into a UdisksError through SetBusError and Classify, and UdisksOpenFailureText words that
 * error for the user.
 */
#include "disk/linux/udisks_client.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace rm::disk {
namespace {

// The bus name and the object path carrying ObjectManager; the interface names below are the keys
// looked up in the decoded Interfaces map.
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kBlockIface = "org.freedesktop.UDisks2.Block";
constexpr const char* kDriveIface = "org.freedesktop.UDisks2.Drive";
constexpr const char* kDriveAtaIface = "org.freedesktop.UDisks2.Drive.Ata";
constexpr const char* kNvmeIface = "org.freedesktop.UDisks2.NVMe.Controller";
constexpr const char* kLoopIface = "org.freedesktop.UDisks2.Loop";
constexpr const char* kPartitionIface = "org.freedesktop.UDisks2.Partition";
constexpr const char* kPartitionTableIface = "org.freedesktop.UDisks2.PartitionTable";

// The authorisation prompt waits for the user: give it time.
constexpr uint64_t kOpenTimeoutUsec = 300ull * 1000 * 1000;

// sd_bus_flush_close_unref sends what is still queued, closes the connection and drops the
// reference, so a Bus leaving scope on any return path ends its connection.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
// unique_ptr calls its deleter only for a non-null pointer, so a Message that wraps the null reply
// of a failed call needs no special case.
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// A property value as far as the listing needs it.
struct Value {
  std::string text;  // s, o, ay (without its trailing NUL)
  // Which field is filled depends on the variant's signature: t and u (widened) go to number, i
  // and x to signed_number. For example RotationRate, an i, lands in signed_number, and number
  // stays 0.
  uint64_t number = 0;
  int64_t signed_number = 0;
  bool flag = false;
  std::vector<std::string> strings;  // as
};

using Properties = std::map<std::string, Value>;       // property -> value
using Interfaces = std::map<std::string, Properties>;  // interface -> properties
using Objects = std::map<std::string, Interfaces>;     // object path -> interfaces

// A null error is allowed and ignored; otherwise all three fields are overwritten.
void SetError(UdisksError* error, UdisksFailure failure, std::string name, std::string message) {
  if (error == nullptr) return;
  error->failure = failure;
  error->name = std::move(name);
  error->message = std::move(message);
}

// sd-bus returns negative errno values, so -13 and 13 give the same text.
std::string ErrnoText(int r) {
  return std::strerror(r < 0 ? -r : r);
}

// Each call makes its own connection; a failure here is Unavailable with an empty error name.
Bus OpenSystemBus(UdisksError* error) {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_system(&raw);
  if (r < 0) {
    SetError(error, UdisksFailure::Unavailable, {},
             "cannot connect to the system bus: " + ErrnoText(r));
    return nullptr;
  }
  return Bus(raw);
}

// Reads the variant the message is at into *v; unknown types are skipped.
int ReadVariant(sd_bus_message* m, Value* v) {
  const char* contents = nullptr;
  // Peeking reports the variant's contents signature without consuming it; that signature is
  // needed both to enter the container and to choose the branch below.
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  const std::string sig = contents != nullptr ? contents : "";
  r = sd_bus_message_enter_container(m, 'v', contents);
  if (r < 0) return r;
  if (sig == "s" || sig == "o") {
    const char* s = nullptr;
    r = sd_bus_message_read_basic(m, sig[0], &s);
    if (r >= 0 && s != nullptr) v->text = s;
  } else if (sig == "ay") {
    const void* data = nullptr;
    size_t size = 0;
    r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0 && data != nullptr) {
      // Byte-array strings such as Device keep their NUL terminator on the bus: "/dev/sda\0"
      // becomes "/dev/sda".
      v->text.assign(static_cast<const char*>(data), size);
      while (!v->text.empty() && v->text.back() == '\0') v->text.pop_back();
    }
  } else if (sig == "b") {
    int b = 0;
    // sd-bus reads a D-Bus boolean into an int, not a bool.
    r = sd_bus_message_read_basic(m, 'b', &b);
    v->flag = b != 0;
  } else if (sig == "t") {
    r = sd_bus_message_read_basic(m, 't', &v->number);
  } else if (sig == "u") {
    uint32_t u = 0;
    r = sd_bus_message_read_basic(m, 'u', &u);
    v->number = u;
  } else if (sig == "i") {
    int32_t i = 0;
    r = sd_bus_message_read_basic(m, 'i', &i);
    v->signed_number = i;
  } else if (sig == "x") {
    r = sd_bus_message_read_basic(m, 'x', &v->signed_number);
  } else if (sig == "as") {
    char** list = nullptr;
    // sd_bus_message_read_strv allocates the list and every string; each is freed after being
    // copied.
    r = sd_bus_message_read_strv(m, &list);
    if (r >= 0 && list != nullptr) {
      for (char** p = list; *p != nullptr; ++p) {
        v->strings.emplace_back(*p);
        std::free(*p);
      }
      std::free(list);
    }
  } else {
    // Skipping unread types keeps the read position in step, so the entries after an unknown
    // property still parse.
    r = sd_bus_message_skip(m, contents);
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// a{sv}
int ReadProperties(sd_bus_message* m, Properties* props) {
  // Every enter_container call here returns >0 while an element remains, 0 at the end of the array
  // and <0 on error; the loop stops on either of the last two, and the check after it tells them
  // apart.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read_basic(m, 's', &name);
    if (r < 0) return r;
    // operator[] creates the entry. A property name seen twice reads into the same Value, and a
    // null name is stored under "".
    r = ReadVariant(m, &(*props)[name != nullptr ? name : ""]);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// a{oa{sa{sv}}}, the answer of ObjectManager.GetManagedObjects.
int ReadManagedObjects(sd_bus_message* m, Objects* objects) {
  // Three nested arrays: objects, their interfaces, the interfaces' properties. Each level's dict
  // entry and array must be exited in order, or the next read starts in the wrong place.
  int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    r = sd_bus_message_read_basic(m, 'o', &path);
    if (r < 0) return r;
    // The reference stays valid while the inner map fills, since inserting into a std::map moves
    // no existing element.
    Interfaces& ifaces = (*objects)[path != nullptr ? path : ""];
    r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      r = sd_bus_message_read_basic(m, 's', &iface);
      if (r < 0) return r;
      r = ReadProperties(m, &ifaces[iface != nullptr ? iface : ""]);
      if (r < 0) return r;
      r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);  // a{sa{sv}}
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);  // e
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Null when either the interface or the property is missing, so callers can leave a default
// untouched instead of reading zero.
const Value* Find(const Interfaces& ifaces, const char* iface, const char* name) {
  const auto i = ifaces.find(iface);
  if (i == ifaces.end()) return nullptr;
  const auto p = i->second.find(name);
  return p == i->second.end() ? nullptr : &p->second;
}

// Empty when the property is missing or is not a string, object path or byte array.
std::string Text(const Interfaces& ifaces, const char* iface, const char* name) {
  const Value* v = Find(ifaces, iface, name);
  return v != nullptr ? v->text : std::string();
}

// The connection as a user names it: udisks2 names only some buses ("usb", "sdio",
// "ieee1394"); an ATA or NVMe drive shows itself by its interfaces.
std::string Connection(const Interfaces& drive) {
  // For example "usb" gives "USB". Any other non-empty bus name is returned as udisks2 spells it,
  // and only an empty one falls through to the interface checks, NVMe before ATA.
  const std::string bus = Text(drive, kDriveIface, "ConnectionBus");
  if (bus == "usb") return "USB";
  if (bus == "sdio") return "SD";
  if (bus == "ieee1394") return "FireWire";
  if (!bus.empty()) return bus;
  if (drive.count(kNvmeIface) != 0) return "NVMe";
  if (drive.count(kDriveAtaIface) != 0) return "SATA";
  return {};
}

UdisksFailure Classify(const std::string& name) {
  const std::string udisks = "org.freedesktop.UDisks2.Error.";
  // The exact Dismissed name must be tested before the prefix test below, because
  // "NotAuthorizedDismissed" also starts with "NotAuthorized".
  if (name == udisks + "NotAuthorizedDismissed") return UdisksFailure::Dismissed;
  if (name.rfind(udisks + "NotAuthorized", 0) == 0) return UdisksFailure::NotAuthorized;
  if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      name == "org.freedesktop.DBus.Error.UnknownInterface")
    return UdisksFailure::Gone;
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.NoReply" ||
      name == "org.freedesktop.DBus.Error.Disconnected" ||
      name == "org.freedesktop.DBus.Error.Timeout" || name == "org.freedesktop.DBus.Error.TimedOut")
    return UdisksFailure::Unavailable;
  // Any other error name, including service-specific ones such as a busy device, counts as a
  // refusal.
  return UdisksFailure::Refused;
}

// An empty name means sd-bus failed locally without a remote error, which counts as Unavailable;
// the message then falls back to the errno text.
void SetBusError(UdisksError* error, const sd_bus_error& e, int r) {
  const std::string name = e.name != nullptr ? e.name : "";
  const std::string message = e.message != nullptr ? e.message : ErrnoText(r);
  SetError(error, name.empty() ? UdisksFailure::Unavailable : Classify(name), name, message);
}

}  // namespace

std::optional<std::vector<UdisksBlock>> ListUdisksBlocks(UdisksError* error) {
  Bus bus = OpenSystemBus(error);
  if (!bus) return std::nullopt;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  // The empty signature sends the call with no arguments.
  int r =
      sd_bus_call_method(bus.get(), kService, kManagerPath, "org.freedesktop.DBus.ObjectManager",
                         "GetManagedObjects", &e, &raw, "");
  // The reply is wrapped before r is checked, so it is released on both paths.
  Message reply(raw);
  if (r < 0) {
    SetBusError(error, e, r);
    // Releases the name and message strings sd-bus may have allocated in e.
    sd_bus_error_free(&e);
    return std::nullopt;
  }
  Objects objects;
  r = ReadManagedObjects(reply.get(), &objects);
  if (r < 0) {
    SetError(error, UdisksFailure::Unavailable, {},
             "cannot read the udisks2 object list: " + ErrnoText(r));
    return std::nullopt;
  }

  std::vector<UdisksBlock> blocks;
  for (const auto& [path, ifaces] : objects) {
    // Drive objects and other objects without a Block interface are not listed; they are read only
    // through a block's Drive reference.
    if (ifaces.count(kBlockIface) == 0) continue;
    UdisksBlock b;
    b.object_path = path;
    b.device = Text(ifaces, kBlockIface, "Device");
    if (const Value* v = Find(ifaces, kBlockIface, "DeviceNumber")) b.device_number = v->number;
    if (const Value* v = Find(ifaces, kBlockIface, "Size")) b.size = v->number;
    if (const Value* v = Find(ifaces, kBlockIface, "ReadOnly")) b.read_only = v->flag;
    b.id_usage = Text(ifaces, kBlockIface, "IdUsage");
    b.id_type = Text(ifaces, kBlockIface, "IdType");
    b.partition = ifaces.count(kPartitionIface) != 0;
    b.partition_table = ifaces.count(kPartitionTableIface) != 0;
    b.loop_backing_file = Text(ifaces, kLoopIface, "BackingFile");
    // udisks2 reports "/" for a block with no drive (a loop or mapper device). has_drive is set
    // only when the referenced object is present and carries a Drive interface.
    const std::string drive_path = Text(ifaces, kBlockIface, "Drive");
    const auto drive = objects.find(drive_path);
    if (drive_path != "/" && drive != objects.end() && drive->second.count(kDriveIface) != 0) {
      const Interfaces& d = drive->second;
      b.has_drive = true;
      const Value* removable = Find(d, kDriveIface, "Removable");
      const Value* media_removable = Find(d, kDriveIface, "MediaRemovable");
      // Either flag makes the block removable: a card reader has a removable medium even when the
      // reader itself is fixed.
      b.removable = (removable != nullptr && removable->flag) ||
                    (media_removable != nullptr && media_removable->flag);
      if (const Value* v = Find(d, kDriveIface, "Optical")) b.optical = v->flag;
      // A drive also counts as optical when any entry of its media list starts with "optical",
      // e.g. "optical_cd".
      if (const Value* v = Find(d, kDriveIface, "MediaCompatibility")) {
        for (const auto& media : v->strings)
          if (media.rfind("optical", 0) == 0) b.optical = true;
      }
      b.identity.Model = Text(d, kDriveIface, "Model");
      b.identity.Serial = Text(d, kDriveIface, "Serial");
      b.identity.Connection = Connection(d);
      if (const Value* v = Find(d, kDriveIface, "RotationRate")) {
        // -1: rotating at an unknown rate; 0: not rotating; otherwise revolutions per minute.
        b.identity.Rotational = v->signed_number != 0 ? 1 : 0;
      }
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

int UdisksOpenDevice(const std::string& object_path, bool write, UdisksError* error) {
  Bus bus = OpenSystemBus(error);
  if (!bus) return -1;
  // The service may ask polkit, and polkit the user through an authentication agent.
  sd_bus_set_allow_interactive_authorization(bus.get(), 1);
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &raw, kService, object_path.c_str(),
                                         kBlockIface, "OpenDevice");
  Message call(raw);
  // O_DIRECT for both modes; O_EXCL only for writing. The flags travel as an i inside the options
  // dictionary built two lines below.
  const int32_t flags = O_DIRECT | (write ? O_EXCL : 0);
  if (r >= 0) r = sd_bus_message_append(call.get(), "s", write ? "rw" : "r");
  // An a{sv} holding one entry: the key "flags" with an i variant.
  if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}", 1, "flags", "i", flags);
  if (r < 0) {
    SetError(error, UdisksFailure::Unavailable, {}, "cannot build the request: " + ErrnoText(r));
    return -1;
  }
  sd_bus_error e = SD_BUS_ERROR_NULL;
  raw = nullptr;
  // Waits up to kOpenTimeoutUsec (300 s) because the call blocks while the user answers the
  // authorisation prompt.
  r = sd_bus_call(bus.get(), call.get(), kOpenTimeoutUsec, &e, &raw);
  Message reply(raw);
  if (r < 0) {
    SetBusError(error, e, r);
    sd_bus_error_free(&e);
    return -1;
  }
  int fd = -1;
  // An 'h' argument yields a descriptor that is owned by the reply and closed when the reply is
  // released at return.
  r = sd_bus_message_read_basic(reply.get(), 'h', &fd);
  if (r < 0 || fd < 0) {
    SetError(error, UdisksFailure::Refused, {}, "the answer holds no descriptor");
    return -1;
  }
  // The descriptor belongs to the message: keep a copy of our own.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    SetError(error, UdisksFailure::Refused, {}, "cannot keep the descriptor: " + ErrnoText(errno));
    return -1;
  }
  return own;
}

// Every failure value has a case, and None shares Refused's wording. device and the service's
// message are embedded as given.
std::string UdisksOpenFailureText(const UdisksError& error, const std::string& device, bool write) {
  const std::string what = write ? "for writing" : "for reading";
  std::string text;
  switch (error.failure) {
    case UdisksFailure::NotAuthorized:
      text = "Not authorised to open " + device + " " + what + " (" + error.message +
             "). Rotamark opens drives through udisks2, which asks polkit for your "
             "authorisation: authenticate when asked, or run Rotamark as a member of group disk.";
      break;
    case UdisksFailure::Dismissed:
      text = "The authorisation to open " + device + " " + what + " was dismissed.";
      break;
    case UdisksFailure::Gone:
      text = device +
             " is no longer there: udisks2 does not know it any more. Start Rotamark "
             "again to list the drives anew.";
      break;
    case UdisksFailure::Unavailable:
      text = "Cannot open " + device + " " + what + ": the udisks2 service is not available (" +
             error.message + ").";
      break;
    case UdisksFailure::Refused:
    case UdisksFailure::None:
      text = "udisks2 refused to open " + device + " " + what + ": " + error.message;
      break;
  }
  return text;
}

}  // namespace rm::disk
