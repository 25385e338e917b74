#include "cli/run.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cli/drives.h"
#include "cli/report.h"
#include "cli/saved_runs.h"
#include "cli/terminal.h"
#include "engine/engine.h"
#include "forms/forms.h"
#include "platform/clock.h"
#include "platform/file/output_file.h"
#include "results/compare.h"
#include "results/csv.h"
#include "results/from_run.h"
#include "results/history.h"
#include "wingen/wingen.h"

namespace rm::cli {

std::string DescribeForWrite(const disk::DriveEntry& e, const std::string& path) {
  std::string text = wingen::PrintableText(path);
  text += ", ";
  text += wingen::RealToText(1, static_cast<double>(e.SectorCount) * e.BytesPerSector / 1e9);
  text += " GB, ";
  if (e.PartitionInfo.empty()) {
    text += "nothing found on it (no partition table, no file system)";
  } else {
    text += "found: " + e.PartitionInfo;
  }
  if (e.Removable) text += ", removable";
  return text;
}

int RunDrive(disk::DiskAccess& disk, int32_t k, const std::string& path, const RunArgs& a) {
  std::FILE* out = a.json == "-" || a.csv == "-" ? stderr : stdout;
  ConsoleOptions options;
  options.out = out;
  options.assume_yes = a.yes;
  options.style = a.progress_json       ? ProgressStyle::Json
                  : a.quiet             ? ProgressStyle::Quiet
                  : IsLiveTerminal(out) ? ProgressStyle::Live
                                        : ProgressStyle::Lines;
  ConsoleHost host(options);
  forms::Tfm fm(disk, host);
  forms::Tfg fg;
  host.Bind(fg);
  fm.FormCreate();
  fm.Visible = true;
  fm.cbdrive.ItemIndex = k - 1;
  fm.cbdriveChange();
  const auto& e = disk.DriveTable[static_cast<size_t>(k)];
  host.DescribeDrive(DescribeForWrite(e, path));

  // The JSON file is checked before anything is measured: never through a link, never onto a
  // device, FIFO or the drive itself, and a refusal costs the user no run.
  platform::OutputGuard guard;
  guard.handles.push_back(e.DeviceHandle);
  guard.paths.push_back(path);
  for (const std::string& file : {a.json, a.csv}) {
    if (file.empty() || file == "-") continue;
    const std::string why = platform::CheckOutputPath(file, guard);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s\n", wingen::PrintableText(file).c_str(), why.c_str());
      return kExitRefused;
    }
  }
  const std::string log_path = (std::filesystem::current_path() / "rotamark.log").string();
  // The log is emptied when the run starts: never when it is the drive (an image file named
  // rotamark.log in this folder) or anything but a plain file of its own.
  if (const std::string why = platform::CheckOutputPath(log_path, guard); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", wingen::PrintableText(log_path).c_str(), why.c_str());
    return kExitRefused;
  }
  // The run's document names the drive by the path it was opened at (an image by its real name).
  const std::string device_path = disk::DevicePath(disk, k);
  const results::DriveIdentity identity =
      results::IdentityOf(disk, k, device_path.empty() ? path : device_path);
  // The earlier run to compare with, found and checked before anything is measured.
  std::optional<results::SavedRun> earlier;
  if (!a.compare.empty()) {
    std::string why;
    earlier = RunToCompare(a.compare, identity, &why);
    if (!earlier) {
      std::fprintf(stderr, "--compare %s: %s\n", wingen::PrintableText(a.compare).c_str(),
                   wingen::PrintableText(why).c_str());
      return kExitRefused;
    }
  }
  // The history folder: a run it cannot keep is said before the run, which still takes place.
  std::filesystem::path history;
  if (a.history) {
    std::string why;
    history = results::HistoryFolder(results::SystemHistoryEnv(), &why);
    if (!history.empty()) why = results::HistoryFolderProblem(history);
    if (!why.empty()) {
      std::fprintf(stderr, "This run will not be kept in the history: %s\n",
                   wingen::PrintableText(why).c_str());
      history.clear();
    }
  }

  RunSetup setup;
  setup.path = path;
  setup.name = e.DisplayName;
  setup.sector_count = e.SectorCount;
  setup.sector_size = e.BytesPerSector;
  setup.partition_info = e.PartitionInfo;
  setup.removable = e.Removable;
  setup.writable = disk.MayWrite(k);
  setup.identity = e.Identity;
  setup.size_check = a.size_check;
  setup.osc = a.osc;
  setup.osc_passes = a.osc_passes;
  setup.log_path = log_path;

  if (!a.quiet) {
    std::fprintf(out, "%s  %s\n", fm.DriveItemText(k).c_str(), wingen::PrintableText(path).c_str());
    std::fflush(out);  // before any question on standard error
  }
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
  // Ctrl-C before the run (Ctrl-C at the question answers No): nothing is measured.
  if (ConsoleHost::Interrupted()) return kExitRefused;
  setup.write = fm.cbwrite.Checked;
  host.Plan(setup.write, a.osc ? a.osc_passes : 0);

  // Access the user must authorise is asked for on this terminal while the run opens the drive.
  const std::shared_ptr<void> authorisation = StartAuthorisation(disk, k);

  auto idle = engine::MakeIdleCounter();
  engine::Engine eng(fm, fg, platform::SystemClock(), *idle);
  eng.Attach();
  eng.AddObserver(host);
  const forms::RunOutcome outcome = fm.Button2Click();
  host.FinishProgress();
  if (outcome == forms::RunOutcome::NotStarted) return kExitRefused;

  const RunReport report = BuildReport(setup, eng.State());
  std::string results = ResultLines(report);
  if (!a.quiet) {
    // Read and write on one scale, so the two charts compare at a glance.
    const double top = ChartTop(report.zones);
    // As wide as the terminal allows, up to one column per 64th of the drive.
    int width = 64;
    if (const int columns = host.TerminalColumns(); columns > 0) {
      const int room = columns - static_cast<int>(wingen::RealToText(1, top).size()) - 3;
      width = std::clamp(room, 16, 64);
    }
    for (bool w : {false, true}) {
      const std::string chart = TextChart(report, w, top, 8, width);
      if (!chart.empty()) results += "\n" + chart;
    }
  }
  const results::RunDocument doc =
      results::FromRun(eng.State(), identity, {setup.write, a.size_check, a.osc, a.osc_passes},
                       report.outcome, setup.log_path, results::CurrentContext());
  if (earlier) {
    std::string why;
    if (const auto c = results::Compare(doc, earlier->doc, &why)) {
      results += "\nCompared with " + DescribeSavedRun(*earlier) + ":\n";
      results += ComparisonText(*c);
    }
  }
  if (!results.empty()) std::fprintf(out, a.quiet ? "%s" : "\n%s", PrintableLines(results).c_str());
  const engine::RunState& state = eng.State();
  if (!a.quiet && !a.progress_json) {
    std::string closing = host.ClosingLine(state.Outcome);
    if (!state.WriteRefusal.empty()) closing += " (read test only: the write test was refused)";
    std::fprintf(out, "\n%s\n", closing.c_str());
  }
  std::fflush(out);

  bool written = true;
  const std::pair<const std::string&, std::string> files[] = {
      {a.json, a.json.empty() ? std::string() : results::DocumentText(doc)},
      {a.csv, a.csv.empty() ? std::string() : results::ZoneCsv(doc)}};
  for (const auto& [file, text] : files) {
    if (file.empty()) continue;
    if (file == "-") {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
      continue;
    }
    std::string why;
    if (!platform::WriteOutputFile(file, text, guard, &why)) {
      std::fprintf(stderr, "Cannot write %s: %s\n", wingen::PrintableText(file).c_str(),
                   why.c_str());
      written = false;
    }
  }
  if (!history.empty()) {
    std::filesystem::path saved;
    std::string why;
    if (!results::SaveRun(history, doc, guard, &saved, &why)) {
      std::fprintf(stderr, "This run was not kept in the history: %s\n",
                   wingen::PrintableText(why).c_str());
    } else if (!a.quiet && !a.progress_json) {
      std::fprintf(out, "Kept in the history: %s\n", wingen::PrintableText(saved.string()).c_str());
    }
  }
  if (!written || state.Outcome == engine::RunEnd::Failed) return kExitFailed;
  // The write test refused right before its first write: the read results stand, nothing was
  // written, and the exit status says the write test did not run.
  if (!state.WriteRefusal.empty()) return kExitRefused;
  return kExitOk;
}

}  // namespace rm::cli
