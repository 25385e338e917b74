#pragma once
// What rotamark-cli prints after a run: the result lines and a text chart of the zone speeds.
// Built from the run's RunState and the drive's facts only (the JSON document is the run document
// of results/run_document.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive_identity.h"
#include "engine/figures.h"
#include "engine/run_events.h"

namespace rm::cli {

struct ZoneResult {
  int index = 0;             // 1-based
  int64_t start_sector = 0;  // (index - 1) x zone sectors
  std::string position;      // the chart's label: "96.0MB", "1.2GB"
  std::optional<double> read_mbs;
  std::optional<double> write_mbs;
};

// The drive and the options of a run, as the console knows them before it starts.
struct RunSetup {
  std::string path;
  std::string name;
  int64_t sector_count = 0;
  int32_t sector_size = 0;
  std::string partition_info;
  bool removable = false;
  bool writable = false;
  rm::disk::DriveIdentity identity;
  bool write = false;
  bool size_check = false;
  bool osc = false;
  int osc_passes = 0;  // 0 with osc: until Ctrl-C
  std::string log_path;
};

struct RunReport {
  RunSetup setup;
  // The figures (absent when the run did not get that far).
  std::string outcome;  // "completed", "cancelled", "failed"
  std::string error;    // why it failed, when the run knows
  std::optional<double> access_time_ms;
  std::optional<engine::AccessStats> access_stats;  // when every access read was timed
  std::optional<double> burst_mbs;                  // as shown: raised to the fastest zone
  std::optional<double> burst_measured_mbs;         // fastest single burst read, before raising
  bool cpu_calibrated = false;
  std::optional<double> cpu_percent;
  std::optional<engine::SpeedSummary> read_summary;
  std::optional<engine::SpeedSummary> write_summary;
  int64_t span = 0;
  int64_t zone_sectors = 0;
  int32_t reps = 0;
  int32_t block_sectors = 0;
  int32_t unit_divisor = 1'000'000;
  std::string unit_suffix = "MB";
  std::vector<ZoneResult> zones;
  // Oscilloscope runs: the sweeps made (the regular one included) and each zone's lowest and
  // highest speed over them.
  int sweeps = 0;
  std::vector<engine::SpeedBand> read_band;
  std::vector<engine::SpeedBand> write_band;
};

// The report of a finished run.
RunReport BuildReport(const RunSetup& setup, const engine::RunState& state);

// The result lines: access time and its reads' distribution, burst, read and write summaries,
// processor load, and for oscilloscope runs the sweeps made and how far each zone's speed spread.
std::string ResultLines(const RunReport& r);

// The top of the speed scale for the zones' read and write speeds together: a round figure with
// some room above the fastest zone. 0 when no zone has a speed.
double ChartTop(const std::vector<ZoneResult>& zones);

// A chart of the zone speeds of one direction, `rows` lines high and `width` columns wide from
// the drive's start to its end (each column shows the zone it lies in), on the scale `top`, with
// the scale on the left and the drive's start and end below. Empty when no zone has a speed.
std::string TextChart(const RunReport& r, bool write, double top, int rows = 8, int width = 64);

}  // namespace rm::cli
