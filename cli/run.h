#pragma once
// One benchmark run on a drive of a filled drive table, on the console: the drive's line, the
// write test's question, progress from the run's events, the results, the text charts and the
// JSON document. Shared by rotamark-cli and the Windows 95/98 demonstration program.
#include <cstdint>
#include <string>

#include "cli/console_host.h"
#include "disk/disk_access.h"

namespace rm::cli {

// Exit statuses of the console programs.
inline constexpr int kExitOk = 0;       // the run completed or the user cancelled it
inline constexpr int kExitFailed = 1;   // the run failed, or its results could not be written
inline constexpr int kExitRefused = 2;  // refused before any transfer, or a usage error

struct RunArgs {
  std::string drive;  // as the user gave it
  bool write = false;
  bool yes = false;
  bool size_check = false;
  bool osc = false;
  int osc_passes = 0;          // 0 with osc: until Ctrl-C
  std::string json;            // file for the JSON document; "-": standard output
  bool quiet = false;          // results only
  bool progress_json = false;  // progress as JSON events on standard error
  int sector_size = 0;         // image files' sector size; 0: 512
  std::string csv;             // file for the zone table as CSV; "-": standard output
  std::string compare;         // the run to compare with: a run document's file, or "last"
  bool history = false;        // keep the run in the history folder
};

// Runs the benchmark on entry k of `disk`'s table, opened from `path`.
int RunDrive(disk::DiskAccess& disk, int32_t k, const std::string& path, const RunArgs& a);

// "/dev/sdb, 500.1 GB, nothing found on it": the drive as the write test's question names it.
std::string DescribeForWrite(const disk::DriveEntry& e, const std::string& path);

}  // namespace rm::cli
