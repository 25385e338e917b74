#include "cli/report.h"

#include <algorithm>
#include <cmath>

#include "wingen/wingen.h"

namespace rm::cli {

namespace {

std::string Fixed1(double v) {
  return wingen::RealToText(1, v);
}

template <typename T>
nlohmann::json OrNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A text the platform may not know: null when empty.
nlohmann::json OrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

std::string ResultLines(const RunReport& r) {
  std::string s;
  if (r.access_time_ms) {
    s += "Access time: ";
    s += wingen::RealToText(3, *r.access_time_ms);
    s += " ms\n";
  }
  if (r.burst_mbs) {
    s += "Burst speed: ";
    s += Fixed1(*r.burst_mbs);
    s += " MB/s\n";
  }
  for (const std::string* line : {&r.read_summary, &r.write_summary, &r.cpu_caption}) {
    if (line->empty()) continue;
    s += *line;
    s += '\n';
  }
  return s;
}

std::string TextChart(const std::vector<ZoneResult>& zones, bool write, int rows) {
  double peak = 0;
  for (const ZoneResult& z : zones) {
    const auto& v = write ? z.write_mbs : z.read_mbs;
    if (v) peak = std::max(peak, *v);
  }
  if (zones.empty() || peak <= 0) return {};
  // Round the scale up to a figure that reads well: 1, 2 or 5 times a power of ten.
  const double step = std::pow(10.0, std::floor(std::log10(peak)));
  double top = step;
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    top = f * step;
    if (top >= peak) break;
  }
  std::string s = write ? "Write speed (MB/s)\n" : "Read speed (MB/s)\n";
  const std::string top_label = Fixed1(top);
  const size_t width = top_label.size();
  for (int row = rows; row >= 1; --row) {
    const double level = top * (row - 0.5) / rows;  // a column reaches a row past its middle
    std::string label = row == rows ? top_label : row == 1 ? std::string("0.0") : std::string();
    label.insert(0, width - label.size(), ' ');
    s += label + " |";
    for (const ZoneResult& z : zones) {
      const auto& v = write ? z.write_mbs : z.read_mbs;
      s += v && *v >= level ? '#' : (v ? ' ' : '.');
    }
    s += '\n';
  }
  s += std::string(width, ' ') + " +" + std::string(zones.size(), '-') + '\n';
  std::string axis = std::string(width + 2, ' ') + zones.front().position;
  if (zones.size() > 1) {
    // The last zone's position ends under the last column when there is room for it.
    const std::string& last = zones.back().position;
    const size_t end = width + 2 + zones.size();
    const size_t pad = end >= axis.size() + 1 + last.size() ? end - axis.size() - last.size() : 1;
    axis += std::string(pad, ' ') + last;
  }
  s += axis + '\n';
  return s;
}

nlohmann::json ToJson(const RunReport& r) {
  nlohmann::json zones = nlohmann::json::array();
  for (const ZoneResult& z : r.zones) {
    zones.push_back({{"index", z.index},
                     {"start_sector", z.start_sector},
                     {"position", z.position},
                     {"read_mbs", OrNull(z.read_mbs)},
                     {"write_mbs", OrNull(z.write_mbs)}});
  }
  return {
      {"rotamark_version", ROTAMARK_VERSION},
      {"drive",
       {{"path", r.path},
        {"name", r.name},
        {"size_bytes", r.sector_count * r.sector_size},
        {"sector_count", r.sector_count},
        {"sector_size", r.sector_size},
        {"partition_info", r.partition_info},
        {"removable", r.removable},
        {"writable", r.writable},
        {"model", OrNull(r.identity.Model)},
        {"serial", OrNull(r.identity.Serial)},
        {"connection", OrNull(r.identity.Connection)},
        {"rotational", r.identity.Rotational < 0 ? nlohmann::json(nullptr)
                                                 : nlohmann::json(r.identity.Rotational > 0)}}},
      {"options",
       {{"write", r.write},
        {"size_check", r.size_check},
        {"osc", r.osc},
        {"osc_passes", r.osc_passes}}},
      {"outcome", r.outcome},
      {"access_time_ms", OrNull(r.access_time_ms)},
      {"burst_mbs", OrNull(r.burst_mbs)},
      {"burst_measured_mbs", OrNull(r.burst_measured_mbs)},
      {"cpu_utilization_percent", OrNull(r.cpu_percent)},
      {"span_sectors", r.span},
      {"zone_sectors", r.zone_sectors},
      {"block_sectors", r.block_sectors},
      {"blocks_per_zone", r.reps},
      {"zones", zones},
      {"log", r.log_path},
  };
}

}  // namespace rm::cli
