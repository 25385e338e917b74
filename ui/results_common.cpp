/*
 * Builds the pieces the results window adds that need no toolkit: the ended run's document, the
 * summary lines, the earlier run's zone speeds placed on the speed chart's x scale, the newest
 * other saved run of a drive, the speed axis fit and the JSON name beside a picture. EarlierRunFor
 * compares two documents and hands the comparison to EarlierRunSeries. LastEarlierRun finds a
 * document that EarlierRunFor can take as the earlier run. The functions read the model, the
 * engine state and saved documents and return values; FitSpeedAxis is the only one that changes
 * the model.
 */
#include "ui/results_common.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "results/from_run.h"
#include "wingen/wingen.h"

namespace rm::ui {

results::RunDocument EndedRunDocument(const engine::RunState& s, forms::Tfm& fm,
                                      const std::string& drive_path) {
  disk::DiskAccess& disk = fm.Disk();
  results::RunOptions options;
  options.write = s.WriteTested;
  options.size_check = fm.cbSizeCheck.Checked;
  options.osc = fm.cbOsc.Checked;
  // Any end other than Completed or Cancelled is recorded as failed.
  const char* outcome = s.Outcome == engine::RunEnd::Completed   ? "completed"
                        : s.Outcome == engine::RunEnd::Cancelled ? "cancelled"
                                                                 : "failed";
  std::error_code ec;
  // If the current folder cannot be read, ec is set and current_path returns an empty path, so the
  // log path falls back to the bare name rotamark.log.
  const std::string log = (std::filesystem::current_path(ec) / "rotamark.log").string();
  return results::FromRun(s, results::IdentityOf(disk, disk.SelectedDrive, drive_path), options,
                          outcome, log, results::CurrentContext());
}

std::vector<std::string> SummaryLines(const forms::Tfg& fg,
                                      const std::optional<results::RunDocument>& doc) {
  std::vector<std::string> lines{fg.Caption};
  // Each figure line is added only when there is a document and it holds that figure; with no
  // document only the caption and the shown labels remain.
  if (doc && doc->access_time_ms)
    lines.push_back("Access time: " + wingen::RealToText(3, *doc->access_time_ms) + " ms");
  if (doc && doc->access) {
    const results::AccessDistribution& a = *doc->access;
    lines.push_back("Access reads: min " + wingen::RealToText(3, a.min_ms) + ", median " +
                    wingen::RealToText(3, a.median_ms) + ", 90% " +
                    wingen::RealToText(3, a.p90_ms) + ", 99% " + wingen::RealToText(3, a.p99_ms) +
                    ", max " + wingen::RealToText(3, a.max_ms) + " ms");
  }
  if (doc && doc->burst_mbs)
    lines.push_back("Burst speed: " + wingen::RealToText(1, *doc->burst_mbs) + " MB/s");
  // Hidden or empty result labels are skipped, so the lines follow what the window shows.
  for (const forms::Label* label : {&fg.Label3, &fg.Label4, &fg.Label5})
    if (label->Visible && !label->Caption.empty()) lines.push_back(label->Caption);
  return lines;
}

EarlierRun EarlierRunSeries(const results::Comparison& c, const results::RunDocument& then) {
  // "2026-12-13T22:54:16Z" is shown as "2026-12-13 22:54".
  std::string date = then.context.date_time;
  std::replace(date.begin(), date.end(), 'T', ' ');
  if (!date.empty() && date.back() == 'Z') date.pop_back();
  // substr(0, 16) keeps the date and the minutes and drops the seconds; a shorter string is kept
  // whole, and an empty one becomes "earlier run".
  const std::string when = date.empty() ? std::string("earlier run") : date.substr(0, 16);
  EarlierRun run;
  // The read series is built first, then the write series, each from the same list of zones.
  for (const bool write : {false, true}) {
    EarlierSeries series;
    series.title = std::string(write ? "Write" : "Read") + ", " + when;
    for (const results::ZoneChange& z : c.zones) {
      const auto& v = write ? z.write_then : z.read_then;
      // Zones that have no position in this run (no index_now) or no earlier speed of this kind
      // are skipped.
      if (!z.index_now || !v) continue;
      // index_now counts from 1: zone 1 is drawn at x 0 and zone 3 at x 64, matching the 32 per
      // zone of this run's chart.
      series.points.emplace_back((*z.index_now - 1) * 32.0, *v);
      // top starts at 0 and spans both series, so it ends as the highest earlier speed drawn of
      // either kind.
      run.top = std::max(run.top, *v);
    }
    // A series with no points is left unset in the result, so the chart draws nothing for it.
    if (series.points.empty()) continue;
    (write ? run.write : run.read) = std::move(series);
  }
  return run;
}

std::optional<EarlierRun> EarlierRunFor(const results::RunDocument& now,
                                        const results::RunDocument& then, std::string* why) {
  std::string reason;
  const auto c = results::Compare(now, then, &reason);
  // why must point to a string; it is written only on failure, with the comparison's own reason
  // inside the message.
  if (!c) {
    *why = "Cannot compare: " + reason + ".";
    return std::nullopt;
  }
  EarlierRun earlier = EarlierRunSeries(*c, then);
  // A comparison can succeed yet give no points at all when no zone of this run has an earlier
  // speed; that is reported as its own failure.
  if (!earlier.read && !earlier.write) {
    *why = "The earlier run has no zone speeds at this run's positions.";
    return std::nullopt;
  }
  return earlier;
}

std::optional<results::RunDocument> LastEarlierRun(const std::filesystem::path& folder,
                                                   const results::DriveIdentity& drive,
                                                   const std::filesystem::path& own,
                                                   std::vector<std::string>* warnings) {
  // The listing's warnings are handed out whether or not an earlier run is found.
  results::Listing listing = results::ListRuns(folder);
  *warnings = std::move(listing.warnings);
  // This run's own file is not an earlier run.
  std::erase_if(listing.runs, [&own](const results::SavedRun& r) { return r.file == own; });
  const results::SavedRun* last = results::LatestOf(listing, drive);
  // No run of this drive besides its own file gives none, and no document is read.
  if (last == nullptr) return std::nullopt;
  return last->doc;
}

void FitSpeedAxis(forms::Axis& left, double top) {
  // Rounds down to a multiple of 5 and adds 5: a top of 47.3 gives 45 + 5 = 50, and a top of
  // exactly 50 gives 55, so the highest point stays below the maximum.
  const double wanted = std::trunc(top / 5) * 5 + 5;
  // The axis is only ever raised here, never lowered, so a smaller top leaves it as it is.
  if (wanted > left.Maximum) left.Maximum = wanted;
}

std::string JsonBeside(const std::string& picture) {
  std::string base = picture;
  // Only names longer than four characters are checked, so a name that is just ".png" becomes
  // ".png.json".
  if (base.size() > 4) {
    std::string ext = base.substr(base.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // The match ignores case: shot.PNG becomes shot.json, while any other extension stays, so
    // shot.jpg becomes shot.jpg.json.
    if (ext == ".png" || ext == ".bmp") base.resize(base.size() - 4);
  }
  return base + ".json";
}

}  // namespace rm::ui
