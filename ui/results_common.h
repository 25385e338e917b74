#pragma once
// What the results window offers beyond its designed components, computed once for both
// toolkits (Qt on Linux, Win32/GDI on Windows): the run's document, the summary lines that
// Ctrl+C copies, the earlier run's speeds drawn beside this run's, the speed axis grown to hold
// them, and the JSON file saved beside a picture.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "forms/forms.h"
#include "results/compare.h"
#include "results/history.h"
#include "results/run_document.h"

namespace rm::ui {

// The document of the run that has just ended on the selected drive, benchmarked at
// `drive_path`, with the log written in the program's current folder.
results::RunDocument EndedRunDocument(const engine::RunState& s, forms::Tfm& fm,
                                      const std::string& drive_path);

// The summary lines: the window's caption, access time (and the access reads' spread) and
// burst, the result lines shown.
std::vector<std::string> SummaryLines(const forms::Tfg& fg,
                                      const std::optional<results::RunDocument>& doc);

// One series of the earlier run in the speed chart: its legend title and its points (the
// chart's x: 32 per zone of this run).
struct EarlierSeries {
  std::string title;
  std::vector<std::pair<double, double>> points;
};

struct EarlierRun {
  std::optional<EarlierSeries> read, write;  // none where the earlier run has no such speeds
  double top = 0;                            // the highest speed drawn
};

// The earlier run `then` of comparison `c`, as the speed chart draws it.
EarlierRun EarlierRunSeries(const results::Comparison& c, const results::RunDocument& then);
// This run `now` compared with the earlier run `then`, as the speed chart draws it; none, with the
// reason for the user in *why, when the runs cannot be compared or the earlier one has no speeds
// at this run's positions.
std::optional<EarlierRun> EarlierRunFor(const results::RunDocument& now,
                                        const results::RunDocument& then, std::string* why);

// The newest run of `drive` kept in `folder` other than `own` (the file this run was saved as),
// none when there is no earlier one; the listing's warnings (files skipped) go to *warnings.
std::optional<results::RunDocument> LastEarlierRun(const std::filesystem::path& folder,
                                                   const results::DriveIdentity& drive,
                                                   const std::filesystem::path& own,
                                                   std::vector<std::string>* warnings);

// Grows the speed axis (as the run grows it) so that nothing drawn up to `top` runs off.
void FitSpeedAxis(forms::Axis& left, double top);

// The JSON file saved beside the picture `picture`: the same name, ".json" in place of the
// picture's extension (".png", ".bmp"), or appended.
std::string JsonBeside(const std::string& picture);

}  // namespace rm::ui
