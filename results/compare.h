#pragma once
// Comparing a run with an earlier one of the same drive: zone by zone (zones matched by their
// position on the drive in bytes), and the access time and burst figures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/run_document.h"

namespace rm::results {

// Change from `then` to `now` in percent of `then`; none when either is missing or `then` is 0.
std::optional<double> ChangePercent(const std::optional<double>& now,
                                    const std::optional<double>& then);

struct ZoneChange {
  int64_t position_bytes = 0;
  std::string position;  // the chart's label
  std::optional<int> index_now, index_then;
  std::optional<double> read_now, read_then, read_change;
  std::optional<double> write_now, write_then, write_change;
};

struct Comparison {
  std::vector<ZoneChange> zones;  // by position
  std::optional<double> access_now, access_then, access_change;
  std::optional<double> burst_now, burst_then, burst_change;
  bool has_write = false;  // either run has write speeds
};

// The comparison of `now` with `then`, or nothing with the reason when the runs cannot be
// compared (drives of different sizes).
std::optional<Comparison> Compare(const RunDocument& now, const RunDocument& then,
                                  std::string* why);

// The comparison as text: the access and burst lines, then one line per zone with both speeds
// and the change in percent.
std::string ComparisonText(const Comparison& c);

}  // namespace rm::results
