/*
 * Compares two run documents of drives of equal size in bytes. Compare merges both runs' zones
 * into a map keyed by byte position (start sector times sector size), so zones match even when the
 * runs used other sector sizes or zone numbers; ChangePercent derives each change. ComparisonText
 * then renders the access and burst lines and a fixed-width zone table, adding write columns only
 * when either run measured writes, and prints a missing figure as "-".
 */
#include "results/compare.h"

#include <cstdio>
#include <map>

#include "wingen/wingen.h"

namespace rm::results {

namespace {

std::string Value(uint16_t decimals, const std::optional<double>& v) {
  return v ? wingen::RealToText(decimals, *v) : std::string("-");
}

// Only a non-negative value gets a '+' added, since RealToText already starts negative values with
// '-': a change of 12.34 prints as "+12.3%".
std::string Percent(const std::optional<double>& v) {
  if (!v) return "-";
  std::string s = wingen::RealToText(1, *v);
  if (s.front() != '-') s.insert(s.begin(), '+');
  return s + "%";
}

std::string FigureLine(const char* title, uint16_t decimals, const char* unit,
                       const std::optional<double>& now, const std::optional<double>& then,
                       const std::optional<double>& change) {
  std::string s = title;
  s += Value(decimals, now) + " " + unit + ", was " + Value(decimals, then) + " " + unit;
  // The bracketed change is left out when ChangePercent gave none (a figure missing or the earlier
  // one 0).
  if (change) s += " (" + Percent(change) + ")";
  return s + "\n";
}

}  // namespace

std::optional<double> ChangePercent(const std::optional<double>& now,
                                    const std::optional<double>& then) {
  // An earlier value of 0 would divide by zero, so it yields none; now 90, then 100 gives (90 -
  // 100) / 100 * 100 = -10.
  if (!now || !then || *then == 0) return std::nullopt;
  return (*now - *then) / *then * 100.0;
}

std::optional<Comparison> Compare(const RunDocument& now, const RunDocument& then,
                                  std::string* why) {
  // Positions only line up on drives of equal byte size. `why` is written only on this path, but
  // callers must always pass a non-null pointer.
  if (now.drive.SizeBytes() != then.drive.SizeBytes()) {
    *why = "the runs are of drives of different sizes (" + std::to_string(now.drive.SizeBytes()) +
           " bytes now, " + std::to_string(then.drive.SizeBytes()) +
           " bytes in the earlier run), so their zones lie at different places";
    return std::nullopt;
  }
  Comparison c;
  std::map<int64_t, ZoneChange> by_position;
  auto add = [&](const RunDocument& doc, bool is_now) {
    for (const Zone& z : doc.zones) {
      // Bytes rather than sectors, so runs with different sector sizes still match: sector 2048 at
      // 512 bytes and sector 256 at 4096 bytes both give 1048576.
      const int64_t bytes = z.start_sector * doc.drive.sector_size;
      ZoneChange& zc = by_position[bytes];
      zc.position_bytes = bytes;
      // The label comes from the first run that has this position, which is `now` because it is
      // added first.
      if (zc.position.empty()) zc.position = z.position;
      (is_now ? zc.index_now : zc.index_then) = z.index;
      (is_now ? zc.read_now : zc.read_then) = z.read_mbs;
      (is_now ? zc.write_now : zc.write_then) = z.write_mbs;
      // Set by either run, so the write columns appear as soon as one run measured a write speed.
      if (z.write_mbs) c.has_write = true;
    }
  };
  // A position present in only one run keeps the other run's figures empty, so its change is none.
  add(now, true);
  add(then, false);
  // std::map iterates in increasing key order, so zones come out sorted by position on the drive.
  for (auto& [bytes, zc] : by_position) {
    zc.read_change = ChangePercent(zc.read_now, zc.read_then);
    zc.write_change = ChangePercent(zc.write_now, zc.write_then);
    c.zones.push_back(zc);
  }
  c.access_now = now.access_time_ms;
  c.access_then = then.access_time_ms;
  c.access_change = ChangePercent(c.access_now, c.access_then);
  c.burst_now = now.burst_mbs;
  c.burst_then = then.burst_mbs;
  c.burst_change = ChangePercent(c.burst_now, c.burst_then);
  return c;
}

std::string ComparisonText(const Comparison& c) {
  std::string out;
  out += FigureLine("Access time: ", 3, "ms", c.access_now, c.access_then, c.access_change);
  out += FigureLine("Burst speed: ", 1, "MB/s", c.burst_now, c.burst_then, c.burst_change);
  char line[256];
  std::snprintf(line, sizeof line, "%4s  %-10s  %10s  %10s  %8s", "zone", "position", "read now",
                "read then", "change");
  out += line;
  if (c.has_write) {
    std::snprintf(line, sizeof line, "  %10s  %10s  %8s", "write now", "write then", "change");
    out += line;
  }
  out += '\n';
  for (const ZoneChange& z : c.zones) {
    // The index shown is the current run's; a zone found only in the earlier run shows "-".
    const std::string index = z.index_now ? std::to_string(*z.index_now) : "-";
    std::snprintf(line, sizeof line, "%4s  %-10s  %10s  %10s  %8s", index.c_str(),
                  z.position.c_str(), Value(1, z.read_now).c_str(), Value(1, z.read_then).c_str(),
                  Percent(z.read_change).c_str());
    out += line;
    if (c.has_write) {
      std::snprintf(line, sizeof line, "  %10s  %10s  %8s", Value(1, z.write_now).c_str(),
                    Value(1, z.write_then).c_str(), Percent(z.write_change).c_str());
      out += line;
    }
    out += '\n';
  }
  return out;
}

}  // namespace rm::results
