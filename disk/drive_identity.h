#pragma once
// What a drive is, beside what the benchmark needs of it: maker's model and serial number, how it
// is connected, and whether it spins. Filled where the platform can tell (udisks2 or sysfs on
// Linux); every field may stay unknown. Kept with the drive entry so front ends and the run
// history can show and record it.
#include <string>

namespace rm::disk {

struct DriveIdentity {
  std::string Model;       // "Samsung SSD 870 EVO 1TB"; empty when unknown
  std::string Serial;      // empty when unknown
  std::string Connection;  // "SATA", "NVMe", "USB", "SCSI", "MMC", "virtio", "loop"; empty unknown
  int Rotational = -1;     // 1 spinning disk, 0 solid state, -1 unknown

  bool Empty() const {
    return Model.empty() && Serial.empty() && Connection.empty() && Rotational < 0;
  }
};

// One line for a drive list: model, serial, connection and "rotational" or "solid state", two
// spaces apart, "-" for each unknown field: "QEMU HARDDISK  QM00001  SATA  rotational".
inline std::string IdentityText(const DriveIdentity& id) {
  const auto field = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  std::string text = field(id.Model);
  text += "  ";
  text += field(id.Serial);
  text += "  ";
  text += field(id.Connection);
  text += "  ";
  text += id.Rotational < 0 ? "-" : id.Rotational > 0 ? "rotational" : "solid state";
  return text;
}

}  // namespace rm::disk
