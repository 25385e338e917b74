/*
 * Turns a run's zones into CSV rows with CRLF line ends, deriving position_bytes as start sector
 * times sector size.
 */
#include "results/csv.h"

namespace rm::results {

namespace {

// nlohmann::json's dump formats the number as the document writer does; a missing speed gives an
// empty cell.
std::string Cell(const std::optional<double>& v) {
  return v ? nlohmann::json(*v).dump() : std::string();
}

}  // namespace

std::string ZoneCsv(const RunDocument& doc) {
  std::string out = "index,start_sector,position_bytes,read_mbs,write_mbs\r\n";
  for (const Zone& z : doc.zones) {
    out += std::to_string(z.index) + "," + std::to_string(z.start_sector) + "," +
           std::to_string(z.start_sector * doc.drive.sector_size) + "," + Cell(z.read_mbs) + "," +
           Cell(z.write_mbs) + "\r\n";
  }
  return out;
}

}  // namespace rm::results
