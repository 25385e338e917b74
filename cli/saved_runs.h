#pragma once
// rotamark-cli's side of the history folder: the saved runs as a table, and the earlier run that
// --compare names.
#include <cstdio>
#include <optional>
#include <string>

#include "results/history.h"
#include "results/run_document.h"

namespace rm::cli {

// Whether a saved run was made on the drive at `path`: by model and serial where both the run
// and the drive (as sysfs tells it for a block device) know them, otherwise by the path, links
// and relative paths resolved.
bool SavedOnDrive(const results::DriveIdentity& saved, const std::string& path);

// Prints the saved runs, oldest first (only those of the drive at `path` unless it is empty), as
// a table on `out`; files skipped and an empty history are said on standard error.
int ListHistory(const std::string& path, std::FILE* out);

// The run --compare names: "last" (the latest run of `drive` in the history folder with zone
// speeds) or a run document's file, checked to be comparable with a run on `drive`. Nothing,
// with the reason, when there is none or it cannot be compared.
std::optional<results::SavedRun> RunToCompare(const std::string& run,
                                              const results::DriveIdentity& drive,
                                              std::string* why);

// Text from a file shown on a terminal: each line as wingen::PrintableText shows it.
std::string PrintableLines(const std::string& text);

// "the run of 2026-12-13 22:54:16 UTC (/root/.local/share/rotamark/runs/...json)"
std::string DescribeSavedRun(const results::SavedRun& run);

}  // namespace rm::cli
