#pragma once
// The run document: one benchmark run as JSON, the same document rotamark-cli --json writes and the
// history folder keeps. Written by the front ends after a run, read back for the history listing,
// comparisons and the CSV table. Reading is strict about what it needs and tolerant of what it
// does not: a file that is not a run document of this program is refused with the reason.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rm::results {

// When and where a run was made.
struct RunContext {
  std::string date_time;  // UTC, ISO 8601: "2026-12-13T22:54:16Z"
  std::string host_name;
  std::string system;  // "Linux 6.1.0-28-amd64", "Windows 10.0.19045"
};

// This machine and the present time.
RunContext CurrentContext();

struct DriveIdentity {
  std::string path;  // device path or image file
  std::string name;  // display name ("loop3 0.5gb")
  std::string model;
  std::string serial;
  std::string connection;  // "SATA", "NVMe", "USB", ... when known
  int rotational = -1;     // 1 spinning disk, 0 solid state, -1 unknown
  int64_t sector_count = 0;
  int32_t sector_size = 0;
  std::string partition_info;
  bool removable = false;
  bool writable = false;

  int64_t SizeBytes() const { return sector_count * sector_size; }
};

// Whether two documents speak of the same drive: by model and serial when both know them,
// otherwise by path.
bool SameDrive(const DriveIdentity& a, const DriveIdentity& b);

struct Zone {
  int index = 0;  // from 1
  int64_t start_sector = 0;
  std::string position;  // the chart's label: "67.1MB"
  std::optional<double> read_mbs;
  std::optional<double> write_mbs;
};

struct AccessSample {
  int64_t sector = 0;
  double ms = 0;
};

// The random access test's reads, each timed on its own.
struct AccessDistribution {
  std::vector<AccessSample> samples;  // in the order read
  double min_ms = 0;
  double median_ms = 0;
  double p90_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// One sweep over the zones: the regular run's is pass 1, each oscilloscope pass adds one. A zone
// the pass did not reach, or whose time could not be measured, has no speed.
struct Pass {
  std::vector<std::optional<double>> read_mbs;
  std::vector<std::optional<double>> write_mbs;
};

struct RunDocument {
  std::string version;
  RunContext context;
  DriveIdentity drive;
  bool write = false;
  bool size_check = false;
  bool osc = false;
  int osc_passes = 0;    // 0 with osc: until Ctrl-C
  std::string outcome;   // "completed", "cancelled", "failed"
  nlohmann::json error;  // why a failed run failed (a text), or null
  // Why the write test was refused right before its first write (the read results stand);
  // empty when it was not.
  std::string write_refused;
  std::optional<double> access_time_ms;
  std::optional<double> burst_mbs;
  std::optional<double> burst_measured_mbs;
  std::optional<double> cpu_percent;
  std::optional<AccessDistribution> access;
  int64_t span = 0;
  int64_t zone_sectors = 0;
  int32_t block_sectors = 0;
  int32_t reps = 0;
  std::vector<Zone> zones;
  std::vector<Pass> passes;  // written only for oscilloscope runs
  std::string log_path;

  // The mean of the zones' read (or write) speeds that were measured; none when none was.
  std::optional<double> AverageRead() const;
  std::optional<double> AverageWrite() const;
};

nlohmann::json ToJson(const RunDocument& doc);

// The document as a file holds it: indented JSON ending in a new line. A text that is not valid
// UTF-8 (a device path or file name may hold any bytes) has those bytes replaced by U+FFFD.
std::string DocumentText(const RunDocument& doc);

// The document in `j`, or nothing with the reason in `why` (a foreign or damaged document).
std::optional<RunDocument> FromJson(const nlohmann::json& j, std::string* why);

}  // namespace rm::results
