/*
 * Picks and describes runs kept in the history folder for rotamark-cli. ListHistory and
 * RunToCompare each take the folder from results::HistoryFolder and its runs from
 * results::ListRuns, print every listing warning on standard error, and keep one drive's runs
 * through SavedOnDrive. RunToCompare's pick is then checked with results::Compare and named by
 * DescribeSavedRun.
 */
#include "cli/saved_runs.h"

#include <algorithm>
#include <filesystem>

#include "cli/drives.h"
#include "results/compare.h"
#include "wingen/wingen.h"

namespace rm::cli {

namespace fs = std::filesystem;

namespace {

// Falls back on the path as given when it cannot be resolved, so two unresolvable spellings of one
// file match only when their text is equal.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

// Cuts at each '\n' and keeps it, so "a\nb\n" gives two cleaned lines, each ending in '\n', and no
// empty third line; empty text gives empty output.
std::string PrintableLines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out += wingen::PrintableText(std::string_view(text).substr(at, end - at));
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

bool SavedOnDrive(const results::DriveIdentity& saved, const std::string& path) {
  const disk::DriveIdentity id = IdentityAt(path);
  // With both serials known the path is not looked at, and the model must match as well.
  if (!saved.serial.empty() && !id.Serial.empty())
    return saved.serial == id.Serial && saved.model == id.Model;
  return Resolved(saved.path) == Resolved(path);
}

int ListHistory(const std::string& path, std::FILE* out) {
  std::string why;
  const fs::path folder = results::HistoryFolder(results::SystemHistoryEnv(), &why);
  // Status 2 only when there is no folder; an empty history still returns 0.
  if (folder.empty()) {
    std::fprintf(stderr, "No history folder: %s\n", why.c_str());
    return 2;
  }
  results::Listing listing = results::ListRuns(folder);
  for (const std::string& w : listing.warnings)
    std::fprintf(stderr, "%s\n", wingen::PrintableText(w).c_str());
  if (!path.empty()) {
    std::erase_if(listing.runs,
                  [&](const results::SavedRun& r) { return !SavedOnDrive(r.doc.drive, path); });
  }
  if (listing.runs.empty()) {
    // With a path this reads "No runs of <path> kept in <folder>"; without one, "No runs kept in
    // <folder>".
    std::fprintf(stderr, "No runs%s%s kept in %s\n", path.empty() ? "" : " of ",
                 wingen::PrintableText(path).c_str(),
                 wingen::PrintableText(folder.string()).c_str());
    return 0;
  }
  std::fputs(PrintableLines(results::HistoryTable(listing.runs)).c_str(), out);
  return 0;
}

std::optional<results::SavedRun> RunToCompare(const std::string& run,
                                              const results::DriveIdentity& drive,
                                              std::string* why) {
  std::optional<results::SavedRun> found;
  if (run == "last") {
    const fs::path folder = results::HistoryFolder(results::SystemHistoryEnv(), why);
    if (folder.empty()) return std::nullopt;
    const results::Listing listing = results::ListRuns(folder);
    for (const std::string& w : listing.warnings)
      std::fprintf(stderr, "%s\n", wingen::PrintableText(w).c_str());
    // The newest run of this drive with zone speeds.
    for (auto it = listing.runs.rbegin(); it != listing.runs.rend() && !found; ++it) {
      const auto& zones = it->doc.zones;
      if (SavedOnDrive(it->doc.drive, drive.path) &&
          std::any_of(zones.begin(), zones.end(),
                      [](const results::Zone& z) { return z.read_mbs.has_value(); }))
        found = *it;
    }
    if (!found) {
      *why = "no earlier run of " + drive.path + " with zone speeds in " + folder.string();
      return std::nullopt;
    }
  } else {
    std::string reason;
    auto doc = results::LoadRun(run, &reason);
    if (!doc) {
      *why = reason;
      return std::nullopt;
    }
    // The name the user gave becomes the run's file, which DescribeSavedRun shows.
    found = results::SavedRun{run, std::move(*doc)};
  }
  // Runs of drives of different sizes are refused now, before anything is measured.
  results::RunDocument now;
  // Only the drive is filled in, since nothing of the current run has been measured yet.
  now.drive = drive;
  if (!results::Compare(now, found->doc, why)) return std::nullopt;
  return found;
}

std::string DescribeSavedRun(const results::SavedRun& run) {
  std::string date = run.doc.context.date_time;
  // Every 'T' becomes a space and one trailing 'Z' becomes " UTC", so a stamp written as date T
  // time Z reads as date, time and UTC; an empty stamp gives "unknown date".
  std::replace(date.begin(), date.end(), 'T', ' ');
  if (!date.empty() && date.back() == 'Z') {
    date.pop_back();
    date += " UTC";
  }
  return "the run of " + (date.empty() ? std::string("unknown date") : date) + " (" +
         run.file.string() + ")";
}

}  // namespace rm::cli
