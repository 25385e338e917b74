#pragma once
// What rotamark-cli prints after a run: the results window's lines, a small text chart of the
// zone speeds, and the JSON document for scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disk/drive_identity.h"

namespace rm::cli {

struct ZoneResult {
  int index = 0;             // 1-based
  int64_t start_sector = 0;  // (index - 1) x zone sectors
  std::string position;      // the chart's label: "96.0MB", "1.2GB"
  std::optional<double> read_mbs;
  std::optional<double> write_mbs;
};

struct RunReport {
  // The drive.
  std::string path;
  std::string name;
  int64_t sector_count = 0;
  int32_t sector_size = 0;
  std::string partition_info;
  bool removable = false;
  bool writable = false;
  rm::disk::DriveIdentity identity;
  // The options.
  bool write = false;
  bool size_check = false;
  bool osc = false;
  int osc_passes = 0;  // 0 with osc: until Ctrl-C
  // The figures (absent when the run did not get that far).
  std::string outcome;  // "completed", "cancelled", "failed"
  std::optional<double> access_time_ms;
  std::optional<double> burst_mbs;           // the results window's burst bar
  std::optional<double> burst_measured_mbs;  // fastest single burst read, before adjustment
  std::optional<double> cpu_percent;
  int64_t span = 0;
  int64_t zone_sectors = 0;
  int32_t reps = 0;
  int32_t block_sectors = 0;
  std::vector<ZoneResult> zones;
  // Captions of the results window's summary labels (empty when hidden).
  std::string read_summary;
  std::string write_summary;
  std::string cpu_caption;
  std::string log_path;
};

// The result lines: access time, burst, read and write summaries, CPU utilization.
std::string ResultLines(const RunReport& r);

// A chart of the zone speeds, `rows` lines high, one column per zone, with the speed scale on the
// left and the first and last zone positions below. Empty when no zone has a speed.
std::string TextChart(const std::vector<ZoneResult>& zones, bool write, int rows = 8);

nlohmann::json ToJson(const RunReport& r);

}  // namespace rm::cli
