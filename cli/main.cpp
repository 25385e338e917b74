// rotamark-cli: the Rotamark benchmark on the console. It lists the drives as the main window
// does, and runs the very same BenchmarkRun on the same window model, with this program as the
// host that pumps, answers message boxes and presses Cancel.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/console_host.h"
#include "cli/report.h"
#include "disk/disk_access.h"
#include "disk/linux/linux_disk.h"
#include "disk/linux/polkit_agent.h"
#include "engine/engine.h"
#include "forms/forms.h"
#include "platform/clock.h"
#include "sim/win9x/sim_win9x_machine.h"

namespace {

using namespace rm;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int List(std::FILE* out) {
  disk::DiskAccess disk(disk::MakeSystemDiskPlatform());
  disk.InitDiskAccess();
  disk.EnumerateDrives(true, "02A");
  if (disk.DriveCount == 0) {
    std::fprintf(stderr, "No drives found.\n");
    const std::string why = disk::NoDriveReason(disk);
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    return kExitOk;
  }
  rm::cli::ConsoleHost host(out, stderr, stdin, false, false);
  forms::Tfm fm(disk, host);
  fm.FormCreate();
  for (int32_t k = 1; k <= disk.DriveCount; ++k) {
    // The main window's list text, the device path, and what the drive is.
    std::fprintf(out, "%d  %s  %s  %s\n", k, fm.DriveItemText(k).c_str(),
                 disk::DevicePath(disk, k).c_str(),
                 disk::IdentityText(disk.DriveTable[static_cast<size_t>(k)].Identity).c_str());
  }
  return kExitOk;
}

struct RunArgs {
  std::string drive;
  bool write = false;
  bool yes = false;
  bool size_check = false;
  bool osc = false;
  int osc_passes = 0;
  std::string json;
  int sector_size = 0;
  std::vector<std::string> win9x_images;
};

int RunOn(disk::DiskAccess& disk, int32_t k, const std::string& path, const RunArgs& a);

int Run(const RunArgs& a) {
  std::string path = a.drive;
  if (AllDigits(a.drive)) {
    // A list number: the drive of that number in the list --list prints.
    disk::DiskAccess listing(disk::MakeSystemDiskPlatform());
    listing.InitDiskAccess();
    listing.EnumerateDrives(true, "02A");
    const long k = a.drive.size() > 3 ? 0 : std::stol(a.drive);
    if (k < 1 || k > listing.DriveCount) {
      std::fprintf(stderr, "No such drive: %s (rotamark-cli --list shows the drives)\n",
                   a.drive.c_str());
      return kExitRefused;
    }
    path = disk::DevicePath(listing, static_cast<int32_t>(k));
  }

  disk::DiskAccess disk(disk::MakeSystemDiskPlatform());
  disk.InitDiskAccess();
  std::string error;
  if (!disk::AddDevicePath(disk, path, a.sector_size, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitRefused;
  }
  return RunOn(disk, 1, path, a);
}

// One run on entry k of a filled drive table.
int RunOn(disk::DiskAccess& disk, int32_t k, const std::string& path, const RunArgs& a) {
  std::FILE* out = a.json == "-" ? stderr : stdout;
  rm::cli::ConsoleHost host(out, stderr, stdin, isatty(fileno(out)) != 0, a.yes);
  forms::Tfm fm(disk, host);
  forms::Tfg fg;
  host.Bind(fm, fg);
  fm.FormCreate();
  fm.Visible = true;
  fm.cbdrive.ItemIndex = k - 1;
  fm.cbdriveChange();
  const auto& e = disk.DriveTable[static_cast<size_t>(k)];

  rm::cli::RunReport report;
  report.path = path;
  report.name = e.DisplayName;
  report.sector_count = e.SectorCount;
  report.sector_size = e.BytesPerSector;
  report.partition_info = e.PartitionInfo;
  report.removable = e.Removable;
  report.writable = disk.MayWrite(k);
  report.identity = e.Identity;
  report.size_check = a.size_check;
  report.osc = a.osc;
  report.osc_passes = a.osc_passes;
  report.log_path = (std::filesystem::current_path() / "rotamark.log").string();

  // From here on Ctrl-C is the program's: No at the write test's prompt, Cancel during the run.
  rm::cli::ConsoleHost::InstallInterruptHandler();
  std::fprintf(out, "%s\n", fm.DriveItemText(k).c_str());
  std::fflush(out);  // before any question on standard error
  if (a.size_check) {
    fm.cbSizeCheck.Checked = true;
    fm.cbSizeCheckClick();
  }
  if (a.osc) {
    fm.cbOsc.Checked = true;
    fm.cbOscClick();
  }
  if (a.write) {
    fm.cbwrite.Checked = true;
    fm.cbwriteClick();
    if (!fm.cbwrite.Checked) return kExitRefused;  // refused, or the answer was not Yes
  }
  report.write = fm.cbwrite.Checked;
  host.LimitOscPasses(a.osc ? a.osc_passes : 0, report.write);

  // A drive reached through udisks2 is opened at Run Test, after polkit has asked for the user's
  // authorisation: an agent on this terminal asks, as udisksctl's does.
  std::unique_ptr<disk::TextAuthAgent> agent;
  if (disk::ViaUdisks(disk, k)) agent = disk::TextAuthAgent::Start();

  auto idle = engine::MakeIdleCounter();
  engine::Engine eng(fm, fg, platform::SystemClock(), *idle);
  eng.Attach();
  const forms::RunOutcome outcome = fm.Button2Click();
  host.FinishProgress();
  if (outcome == forms::RunOutcome::NotStarted) return kExitRefused;

  const engine::RunState& s = eng.State();
  const bool failed =
      outcome == forms::RunOutcome::EndProgram || outcome == forms::RunOutcome::LogWriteFailed;
  // The oscilloscope's last pass ends with Cancel (and "User cancel." in the log) whoever presses
  // it; a run that ran the passes it was asked for is complete.
  const bool stopped = outcome == forms::RunOutcome::Cancelled || host.CancelPressed();
  const bool passes_done = a.osc && a.osc_passes > 0 && !rm::cli::ConsoleHost::Interrupted();
  report.outcome = failed ? "failed" : stopped && !passes_done ? "cancelled" : "completed";
  if (s.AccessTime > 0) report.access_time_ms = s.AccessTime;
  if (!fg.Series3.Points.empty()) report.burst_mbs = s.BurstRate / 1000;
  if (s.MinBurstTicks > 0 && s.MinBurstTicks < s.Frequency && !fg.Series3.Points.empty())
    report.burst_measured_mbs =
        s.MaxTransfer / (static_cast<double>(s.MinBurstTicks) / static_cast<double>(s.Frequency)) /
        1e6;
  if (s.CpuMeasured) report.cpu_percent = s.CpuUtilization;
  report.span = s.Span;
  report.zone_sectors = s.ZoneSectors;
  report.reps = s.Reps;
  report.block_sectors = s.BlockSectors;
  const auto& reads = host.ReadSpeeds();
  const auto& writes = host.WriteSpeeds();
  for (int i = 1; i <= s.ZoneCount && static_cast<size_t>(i) <= fg.Series1.Count(); ++i) {
    const size_t j = static_cast<size_t>(i - 1);
    rm::cli::ZoneResult z;
    z.index = i;
    z.start_sector = (i - 1) * s.ZoneSectors;
    z.position = fg.Series1.Points[j].Label;
    if (j < reads.size()) z.read_mbs = reads[j];
    if (j < writes.size()) z.write_mbs = writes[j];
    report.zones.push_back(z);
  }
  if (fg.Label3.Visible) report.read_summary = fg.Label3.Caption;
  if (fg.Label4.Visible) report.write_summary = fg.Label4.Caption;
  // The figure, or the results window's word that it could not be measured.
  if (fg.Label5.Caption.rfind("CPU utilization: ", 0) == 0) report.cpu_caption = fg.Label5.Caption;

  std::fprintf(out, "\n%s", rm::cli::ResultLines(report).c_str());
  for (bool w : {false, true}) {
    const std::string chart = rm::cli::TextChart(report.zones, w);
    if (!chart.empty()) std::fprintf(out, "\n%s", chart.c_str());
  }
  std::fflush(out);

  if (!a.json.empty()) {
    const std::string text = rm::cli::ToJson(report).dump(2) + "\n";
    if (a.json == "-") {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    } else {
      std::ofstream f(a.json, std::ios::binary | std::ios::trunc);
      f << text;
      if (!f.flush()) {
        std::fprintf(stderr, "Cannot write %s\n", a.json.c_str());
        return kExitFailed;
      }
    }
  }
  return failed ? kExitFailed : kExitOk;
}

// A simulated Windows 95/98 machine with one blank disk per image file: the program's driver
// path, the real driver in the simulated kernel, real transfers on the images. Lists the drives,
// or runs on DRIVE (a list number, default 1). Anything the driver leaves in the kernel is
// reported and fails the program.
int Win9x(const RunArgs& a, bool list) {
  sim::SimWin9xMachine machine;  // no simulated clock: the times are those of the real transfers
  for (size_t i = 0; i < a.win9x_images.size(); ++i) {
    const std::string& image = a.win9x_images[i];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image, ec)) {
      std::fprintf(stderr, "Cannot open %s\n", image.c_str());
      return kExitRefused;
    }
    sim::DiskSpec spec;
    spec.image = image;
    spec.sector_size = static_cast<uint32_t>(a.sector_size > 0 ? a.sector_size : 512);
    spec.dev_node = static_cast<uint32_t>(0x100 + i);
    spec.vendor = "ROTAMARK";
    spec.product = "IMAGE ";
    spec.product += std::to_string(i + 1);
    spec.revision = "1.0";
    std::string key("ROOT\\SIMDISK\\");
    key += std::to_string(i);
    machine.AddSystemDisk(spec, key, std::nullopt);
  }

  int result = kExitOk;
  {
    disk::DiskAccess disk(machine.MakeDiskPlatform());
    disk.InitDiskAccess();
    const bool found = disk.EnumerateDrives(true, "02A");
    for (const auto& box : machine.Boxes())
      std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
    auto image_of = [&](int32_t k) {
      return a
          .win9x_images[static_cast<size_t>(disk.DriveTable[static_cast<size_t>(k)].DeviceHandle)];
    };
    if (!found) {
      std::fprintf(stderr, "Error opening DRAVIK.VXD.\n");
      result = kExitFailed;
    } else if (list) {
      rm::cli::ConsoleHost host(stdout, stderr, stdin, false, false);
      forms::Tfm fm(disk, host);
      fm.FormCreate();
      for (int32_t k = 1; k <= disk.DriveCount; ++k)
        std::fprintf(stdout, "%d  %s  %s\n", k, fm.DriveItemText(k).c_str(), image_of(k).c_str());
    } else {
      const long k = a.drive.empty()                             ? 1
                     : AllDigits(a.drive) && a.drive.size() <= 3 ? std::stol(a.drive)
                                                                 : 0;
      if (k < 1 || k > disk.DriveCount) {
        std::fprintf(stderr,
                     "No such drive: %s (rotamark-cli --win9x IMAGE --list shows the drives)\n",
                     a.drive.c_str());
        result = kExitRefused;
      } else {
        result = RunOn(disk, static_cast<int32_t>(k), image_of(static_cast<int32_t>(k)), a);
      }
    }
  }
  // The program has ended and closed the driver: Windows has unloaded it.
  const std::string leftovers = machine.Finish();
  if (!leftovers.empty()) {
    std::fprintf(stderr, "Left behind in the simulated kernel:\n%s", leftovers.c_str());
    return kExitFailed;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Rotamark raw-disk benchmark, console front end", "rotamark-cli"};
  app.set_version_flag("--version", ROTAMARK_VERSION);
  bool list = false;
  RunArgs a;
  std::string osc_value;
  app.add_flag("--list", list, "List the drives, numbered from 1, with their device paths");
  app.add_option("DRIVE", a.drive, "List number, device path or image file to benchmark");
  app.add_flag("--write", a.write, "Also run the write test (destroys the data it overwrites)");
  app.add_flag("--yes", a.yes, "Answer Yes to the write test's question");
  app.add_flag("--size-check", a.size_check, "Find the last readable sector before planning");
  auto* osc =
      app.add_option("--osc", osc_value, "Oscilloscope: repeat the sweeps N times, or until Ctrl-C")
          ->expected(0, 1);
  app.add_option("--json", a.json, "Write the results as JSON to FILE (- for standard output)");
  app.add_option("--win9x", a.win9x_images,
                 "Run on a simulated Windows 95/98 machine, through the sector driver, with this "
                 "disk image (repeat for more disks); DRIVE is then a list number")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--sector-size", a.sector_size, "Sector size of an image file (default 512)")
      ->check(CLI::IsMember({512, 1024, 1536, 2048, 2560, 3072, 3584, 4096}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitRefused;
  }
  if (list) {
    if (!a.drive.empty()) {
      std::fprintf(stderr, "--list takes no DRIVE\n");
      return kExitRefused;
    }
    return a.win9x_images.empty() ? List(stdout) : Win9x(a, true);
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
  if (!a.win9x_images.empty()) return Win9x(a, false);
  if (a.drive.empty()) {
    std::fprintf(stderr, "%s", app.help().c_str());
    return kExitRefused;
  }
  return Run(a);
}
