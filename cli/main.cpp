// rotamark-cli: the Rotamark benchmark on the console. It lists the drives as the main window
// does, and runs the very same BenchmarkRun on the same window model, with this program as the
// host that pumps, answers message boxes and presses Cancel, and shows the run from its events.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/console_host.h"
#include "cli/drive_order.h"
#include "cli/drives.h"
#include "cli/run.h"
#include "cli/saved_runs.h"
#include "disk/disk_access.h"
#include "forms/forms.h"
#include "wingen/wingen.h"

namespace {

using namespace rm;
using cli::kExitOk;
using cli::kExitRefused;

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int List(std::FILE* out) {
  disk::DiskAccess disk(disk::MakeSystemDiskPlatform());
  disk.InitDiskAccess();
  disk.EnumerateDrives(true, "02A");
  if (cli::ConsoleHost::Interrupted()) return kExitRefused;
  if (disk.DriveCount == 0) {
    std::fprintf(stderr, "No drives found.\n");
    const std::string why = disk::NoDriveReason(disk);
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    return kExitOk;
  }
  cli::ConsoleHost host({});
  forms::Tfm fm(disk, host);
  fm.FormCreate();
  const std::vector<int32_t> order = cli::NaturalDriveOrder(disk);
  for (size_t n = 0; n < order.size(); ++n) {
    const int32_t k = order[n];
    // The main window's list text, the device path, and what the drive is.
    std::fprintf(out, "%zu  %s  %s  %s\n", n + 1, fm.DriveItemText(k).c_str(),
                 wingen::PrintableText(disk::DevicePath(disk, k)).c_str(),
                 disk::IdentityText(disk.DriveTable[static_cast<size_t>(k)].Identity).c_str());
  }
  return kExitOk;
}

// The drive's path: DRIVE itself, or for a list number the drive of that number in the list
// --list prints. False, said on standard error, for a number the list does not have.
bool DrivePath(const std::string& drive, std::string* path) {
  *path = drive;
  if (!AllDigits(drive)) return true;
  disk::DiskAccess listing(disk::MakeSystemDiskPlatform());
  listing.InitDiskAccess();
  listing.EnumerateDrives(true, "02A");
  const std::vector<int32_t> order = cli::NaturalDriveOrder(listing);
  const size_t n = drive.size() > 3 ? 0 : std::stoul(drive);
  if (n < 1 || n > order.size()) {
    std::fprintf(stderr, "No such drive: %s (rotamark-cli --list shows the drives)\n",
                 drive.c_str());
    return false;
  }
  *path = disk::DevicePath(listing, order[n - 1]);
  return true;
}

int Run(const cli::RunArgs& a) {
  if (AllDigits(a.drive) && a.write && a.yes) {
    // Numbers follow the list, which changes when a drive comes or goes: what is overwritten
    // without a question must be named so that it cannot be another drive.
    std::fprintf(stderr,
                 "--write --yes needs the drive's device path or image file, not a list number "
                 "(numbers change when drives come and go; rotamark-cli --list shows the paths, "
                 "and /dev/disk/by-id/ names stay the same)\n");
    return kExitRefused;
  }
  std::string path;
  if (!DrivePath(a.drive, &path)) return kExitRefused;
  if (cli::ConsoleHost::Interrupted()) return kExitRefused;

  disk::DiskAccess disk(disk::MakeSystemDiskPlatform());
  disk.InitDiskAccess();
  std::string error;
  if (!disk::AddDevicePath(disk, path, a.sector_size, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitRefused;
  }
  if (cli::ConsoleHost::Interrupted()) return kExitRefused;
  return cli::RunDrive(disk, 1, path, a);
}

constexpr const char* kExitStatus = R"(
Exit status:
  0  the run completed, or was cancelled with Ctrl-C
  1  the run failed (a read or write error), or its results could not be written
  2  nothing was measured (a usage error, no such drive, the write test refused or declined,
     Ctrl-C before the run), or the write test was refused right before its first write (the
     drive changed; the read results stand))";

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C is the program's from the start: before a run it stops the program at the next safe
  // point (nothing half done), at the write test's question it answers No, during a run it
  // cancels.
  cli::ConsoleHost::InstallInterruptHandler();
  CLI::App app{
      "Rotamark raw-disk benchmark: random access time, burst speed, sequential read "
      "(and write) speed across the drive, and the processor time it costs.",
      "rotamark-cli"};
  app.set_version_flag("--version", ROTAMARK_VERSION);
  app.footer(std::string(cli::kHelpExamples) + kExitStatus);
  bool list = false;
  cli::RunArgs a;
  std::string osc_value;
  std::string progress;
  std::string history_value;
  bool no_history = false;
  app.add_flag("--list", list, "List the drives, numbered from 1, with their device paths");
  app.add_option("DRIVE", a.drive,
                 std::string("Drive to benchmark: its number in --list, a device path (") +
                     cli::kDevicePathExample + ") or an image file")
      ->type_name("");
  app.add_flag("--write", a.write,
               "Also run the write test (destroys the data it overwrites; only blank or "
               "removable drives)");
  app.add_flag("--yes", a.yes, "Answer Yes to the write test's question");
  app.add_flag("--size-check", a.size_check, "Find the last readable sector before planning");
  auto* osc = app.add_option("--osc", osc_value,
                             "Oscilloscope: repeat the sweeps N more times, or until Ctrl-C")
                  ->expected(0, 1)
                  ->type_name("[N]");
  app.add_option("--json", a.json, "Write the results as JSON to FILE (- for standard output)")
      ->type_name("FILE");
  app.add_option("--csv", a.csv,
                 "Write the zones as CSV to FILE: index, start sector, position in bytes, read "
                 "and write MB/s (- for standard output)")
      ->type_name("FILE");
  app.add_option("--compare", a.compare,
                 "Compare the run with an earlier one: a saved run's file, or last (the last "
                 "saved run of the same drive)")
      ->type_name("RUN");
  app.add_flag("--no-history", no_history, "Do not keep this run in the history folder");
  auto* history = app.add_option("--history", history_value,
                                 "List the saved runs (of DRIVE only, when given) and exit")
                      ->expected(0, 1)
                      ->type_name("[DRIVE]");
  app.add_flag("--quiet,-q", a.quiet, "Print the results only, no progress");
  app.add_option("--progress", progress,
                 "--progress=json: one JSON object per event on standard error")
      ->type_name("json");
  app.add_option("--sector-size", a.sector_size, "Sector size of an image file (default 512)")
      ->check(CLI::IsMember({512, 1024, 1536, 2048, 2560, 3072, 3584, 4096}))
      ->type_name("N");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitRefused;
  }
  if (!progress.empty() && progress != "json") {
    std::fprintf(stderr, "--progress: the only form is --progress=json\n");
    return kExitRefused;
  }
  a.progress_json = progress == "json";
  a.history = !no_history;
  if (history->count() > 0) {
    if (list || a.write || osc->count() > 0 || !a.json.empty() || !a.csv.empty() ||
        !a.compare.empty() || (!history_value.empty() && !a.drive.empty())) {
      std::fprintf(stderr, "--history lists the saved runs: it takes at most a DRIVE\n");
      return kExitRefused;
    }
    std::string path;
    const std::string& drive = history_value.empty() ? a.drive : history_value;
    if (!drive.empty() && !DrivePath(drive, &path)) return kExitRefused;
    return cli::ListHistory(path, stdout);
  }
  if (!a.json.empty() && a.json == a.csv) {
    std::fprintf(stderr, "--json and --csv name the same file: %s\n",
                 wingen::PrintableText(a.json).c_str());
    return kExitRefused;
  }
  if (list) {
    if (!a.drive.empty()) {
      std::fprintf(stderr, "--list takes no DRIVE\n");
      return kExitRefused;
    }
    return List(stdout);
  }
  if (osc->count() > 0) {
    a.osc = true;
    // "--osc DRIVE": the option's optional value took the drive.
    if (!osc_value.empty() && !AllDigits(osc_value) && a.drive.empty()) a.drive.swap(osc_value);
    if (!osc_value.empty()) {
      if (!AllDigits(osc_value) || osc_value.size() > 6 || std::stoi(osc_value) < 1) {
        std::fprintf(stderr, "--osc: N must be a whole number of passes from 1\n");
        return kExitRefused;
      }
      a.osc_passes = std::stoi(osc_value);
    }
  }
  if (a.drive.empty()) {
    std::fprintf(stderr, "%s", app.help().c_str());
    return kExitRefused;
  }
  return Run(a);
}
