/*
 * Turns a finished run's RunState into a RunReport and renders it as text. BuildReport copies the
 * figures and leaves the optional ones empty when the state says they were not measured. It also
 * trims the zones to those the last sweep reached. ResultLines prints the summary lines. ChartTop
 * picks one scale that TextChart uses for both the read and the write chart, where each column
 * shows the zone its first sector lies in.
 */
#include "cli/report.h"

#include <algorithm>
#include <cmath>

#include "wingen/wingen.h"

namespace rm::cli {

namespace {

std::string Fixed1(double v) {
  return wingen::RealToText(1, v);
}

std::string Summary(const char* title, const engine::SpeedSummary& s) {
  std::string text = title;
  text += " - maximum ";
  text += Fixed1(s.Maximum);
  text += "MB/s, minimum ";
  text += Fixed1(s.Minimum);
  text += "MB/s, average ";
  text += Fixed1(s.Average);
  text += "MB/s";
  return text;
}

// "read speed spread per zone 0.8 to 12.4 MB/s, widest in zone 5 at 1.2GB (101.2 to 113.6
// MB/s)"; empty when no zone has a band.
std::string SpreadText(const char* title, const std::vector<engine::SpeedBand>& band,
                       const std::vector<ZoneResult>& zones) {
  // A `most` of -1 means no measured band has been seen yet. The first measured band therefore
  // sets both `least` and `most`. Because the test is a strict >, a tie keeps the earlier zone as
  // the widest.
  double least = 0, most = -1;
  size_t widest = 0;
  for (size_t j = 0; j < band.size(); ++j) {
    if (!band[j].Measured) continue;
    const double spread = band[j].Max - band[j].Min;
    if (most < 0 || spread < least) least = spread;
    if (spread > most) {
      most = spread;
      widest = j;
    }
  }
  if (most < 0) return {};
  std::string text = title;
  text +=
      " speed spread per zone " + Fixed1(least) + " to " + Fixed1(most) + " MB/s, widest in zone ";
  text += std::to_string(widest + 1);
  // The bands can outnumber the reported zones after a cancelled sweep. The position is added only
  // when that zone exists.
  if (widest < zones.size()) text += " at " + zones[widest].position;
  text += " (" + Fixed1(band[widest].Min) + " to " + Fixed1(band[widest].Max) + " MB/s)";
  return text;
}

const char* OutcomeText(engine::RunEnd end) {
  switch (end) {
    case engine::RunEnd::Completed:
      return "completed";
    case engine::RunEnd::Cancelled:
      return "cancelled";
    case engine::RunEnd::Failed:
      return "failed";
  }
  // A value outside the three enumerators falls back to "failed".
  return "failed";
}

}  // namespace

RunReport BuildReport(const RunSetup& setup, const engine::RunState& s) {
  RunReport r;
  r.setup = setup;
  r.outcome = OutcomeText(s.Outcome);
  r.error = s.FailureCause;
  // The optionals stay empty unless the state marks them measured, so ResultLines leaves out their
  // lines.
  if (s.AccessMeasured) r.access_time_ms = s.AccessTime;
  if (s.AccessMeasured && s.Access.Measured) r.access_stats = s.Access;
  r.burst_mbs = s.BurstShownMBs;
  r.burst_measured_mbs = s.BurstMeasuredMBs;
  r.cpu_calibrated = s.CpuCalibrated;
  if (s.CpuMeasured) r.cpu_percent = s.CpuUtilization;
  r.read_summary = s.ReadSummary;
  r.write_summary = s.WriteSummary;
  r.span = s.Span;
  r.zone_sectors = s.ZoneSectors;
  r.reps = s.Reps;
  r.block_sectors = s.BlockSectors;
  // Unless the state gives a positive divisor, the report keeps 1,000,000 and "MB". TextChart
  // divides by this divisor.
  if (s.UnitDivisor > 0) {
    r.unit_divisor = s.UnitDivisor;
    r.unit_suffix = s.UnitSuffix;
  }
  // The zones of the last sweep: a cancelled sweep lowers ZoneCount to the zones it did.
  const size_t zones = std::min(s.Zones.size(), static_cast<size_t>(std::max(s.ZoneCount, 0)));
  for (size_t j = 0; j < zones; ++j) {
    const engine::ZoneFigures& z = s.Zones[j];
    r.zones.push_back({static_cast<int>(j) + 1, z.StartSector, z.Position, z.ReadMBs, z.WriteMBs});
  }
  r.sweeps = static_cast<int>(s.Passes.size());
  r.read_band = s.ReadBand;
  r.write_band = s.WriteBand;
  return r;
}

std::string ResultLines(const RunReport& r) {
  std::string s;
  if (r.access_time_ms) {
    s += "Access time: ";
    s += wingen::RealToText(3, *r.access_time_ms);
    s += " ms\n";
  }
  if (r.access_stats) {
    const engine::AccessStats& a = *r.access_stats;
    // As the results window's summary gives them.
    s += "Access reads: min " + wingen::RealToText(3, a.MinMs) + ", median " +
         wingen::RealToText(3, a.MedianMs) + ", 90% " + wingen::RealToText(3, a.P90Ms) + ", 99% " +
         wingen::RealToText(3, a.P99Ms) + ", max " + wingen::RealToText(3, a.MaxMs) + " ms\n";
  }
  if (r.burst_mbs) {
    s += "Burst speed: ";
    s += Fixed1(*r.burst_mbs);
    s += " MB/s\n";
  }
  if (r.read_summary) s += Summary("Read speed", *r.read_summary) + "\n";
  if (r.write_summary) s += Summary("Write speed", *r.write_summary) + "\n";
  if (r.cpu_calibrated) {
    // As the results window and the log say it, measured or not.
    s += "CPU utilization: ";
    s += r.cpu_percent ? Fixed1(*r.cpu_percent) + "%" : std::string("not measured");
    s += '\n';
  }
  if (r.setup.osc && r.sweeps > 0) {
    s += "Oscilloscope: " + std::to_string(r.sweeps) + (r.sweeps == 1 ? " sweep" : " sweeps");
    // A single sweep has no spread, so the per-zone spreads are added only from two sweeps on.
    if (r.sweeps > 1) {
      for (const std::string& spread : {SpreadText("; read", r.read_band, r.zones),
                                        SpreadText("; write", r.write_band, r.zones)})
        s += spread;
    }
    s += '\n';
  }
  return s;
}

double ChartTop(const std::vector<ZoneResult>& zones) {
  double peak = 0;
  for (const ZoneResult& z : zones) {
    if (z.read_mbs) peak = std::max(peak, *z.read_mbs);
    if (z.write_mbs) peak = std::max(peak, *z.write_mbs);
  }
  // This test catches both zero and NaN, either of which would break log10 below.
  if (!(peak > 0)) return 0;
  // At least 5% above the peak, rounded up to a figure that reads well.
  const double want = peak * 1.05;
  // A peak of 110 gives want 115.5 and decade 100, and the first factor reaching it is 1.2, giving
  // 120. A peak of 95 gives want 99.75 and decade 10, and only 10.0 reaches it, giving 100.
  const double decade = std::pow(10.0, std::floor(std::log10(want)));
  for (double f : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
    if (f * decade >= want) return f * decade;
  }
  return 10 * decade;
}

std::string TextChart(const RunReport& r, bool write, double top, int rows, int width) {
  const auto speed = [write](const ZoneResult& z) { return write ? z.write_mbs : z.read_mbs; };
  // A zone_sectors of zero would divide by zero at the column mapping, so it is refused here along
  // with the other empty cases.
  if (r.zones.empty() || !(top > 0) || r.zone_sectors <= 0 || width < 1 || rows < 1) return {};
  if (std::none_of(r.zones.begin(), r.zones.end(),
                   [&](const ZoneResult& z) { return speed(z).has_value(); }))
    return {};
  // Column c starts at sector c / width of the drive; it shows the zone that sector lies in.
  const int64_t end_sector = r.span + 1;
  std::vector<const ZoneResult*> column(static_cast<size_t>(width));
  for (int c = 0; c < width; ++c) {
    // With span 999, end_sector is 1000. At width 64, column 32 starts at sector 500, and with
    // 100-sector zones that is zone 6 (k 5). The min makes columns past the last zone show the
    // last zone.
    const int64_t sector = static_cast<int64_t>(static_cast<double>(end_sector) * c / width);
    const int64_t k =
        std::min<int64_t>(sector / r.zone_sectors, static_cast<int64_t>(r.zones.size()) - 1);
    column[static_cast<size_t>(c)] = &r.zones[static_cast<size_t>(k)];
  }

  std::string s = write ? "Write speed (MB/s)\n" : "Read speed (MB/s)\n";
  const std::string top_label = Fixed1(top);
  const size_t label_width = top_label.size();
  for (int row = rows; row >= 1; --row) {
    // With top 120 and 8 rows, the levels are 7.5, 22.5 and so on up to 112.5. A zone at 60 MB/s
    // reaches 52.5 but not 67.5, so it fills 4 rows.
    const double level = top * (row - 0.5) / rows;  // a column reaches a row past its middle
    std::string label = row == rows ? top_label : row == 1 ? std::string("0.0") : std::string();
    label.insert(0, label_width - label.size(), ' ');
    s += label + " |";
    for (const ZoneResult* z : column) {
      const auto v = speed(*z);
      // A '#' marks a level the zone reaches, and a space marks one it does not. A '.' means the
      // zone has no speed in this direction.
      s += v && *v >= level ? '#' : (v ? ' ' : '.');
    }
    s += '\n';
  }
  s += std::string(label_width, ' ') + " +" + std::string(static_cast<size_t>(width), '-') + '\n';
  // The drive's start under the first column, its end under the last.
  const std::string first = r.zones.front().position;
  // The drive's end in display units, for example 1,000,000 sectors × 512 bytes ÷ 1,000,000 gives
  // "512.0MB".
  std::string last = Fixed1(static_cast<double>(end_sector) / r.unit_divisor * r.setup.sector_size);
  last += r.unit_suffix;
  std::string axis = std::string(label_width + 2, ' ') + first;
  const size_t end = label_width + 2 + static_cast<size_t>(width);
  // The padding makes the end label finish under the chart's last column. When the start label
  // leaves too little room, a single space separates the two labels and the axis runs past the
  // edge.
  axis +=
      std::string(end >= axis.size() + 1 + last.size() ? end - axis.size() - last.size() : 1, ' ');
  axis += last;
  s += axis + '\n';
  return s;
}

}  // namespace rm::cli
