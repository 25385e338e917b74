#pragma once
// The history folder: every run's document kept as one JSON file, so a later run can be compared
// with it. $XDG_DATA_HOME/rotamark/runs/ (default ~/.local/share/rotamark/runs/) on Linux,
// %LOCALAPPDATA%\Rotamark\runs\ on Windows.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/output_file.h"
#include "results/run_document.h"

namespace rm::results {

// What decides where the folder is (the environment, or a test's stand-in for it).
struct HistoryEnv {
  bool windows = false;
  std::string xdg_data_home;
  std::string home;
  std::string local_app_data;
};

HistoryEnv SystemHistoryEnv();

// The folder, or an empty path with the reason when the environment names none.
std::filesystem::path HistoryFolder(const HistoryEnv& env, std::string* why);

struct SavedRun {
  std::filesystem::path file;
  RunDocument doc;
};

struct Listing {
  std::vector<SavedRun> runs;         // oldest first
  std::vector<std::string> warnings;  // one per file skipped: "<file>: <reason>"
};

// Every run document in the folder (files named *.json); other files are left alone, and a
// damaged or foreign .json file is skipped with a warning. A folder that does not exist yet
// holds no runs.
Listing ListRuns(const std::filesystem::path& folder);

// One document from a file, or nothing with the reason.
std::optional<RunDocument> LoadRun(const std::filesystem::path& file, std::string* why);

// The newest run in the listing of the same drive (SameDrive) with at least one zone read speed.
const SavedRun* LatestOf(const Listing& listing, const DriveIdentity& drive);

// Empty when runs can be saved in `folder` (made when missing), otherwise why not, in a few words:
// said before a run, so that a run the history cannot keep is known as such before it starts.
std::string HistoryFolderProblem(const std::filesystem::path& folder);

// The file name a run gets: its UTC time and the drive's file name, "20261213T225416Z-loop3.json";
// a second run in the same second and on the same drive gets "-2", "-3"... (see SaveRun).
std::string RunFileName(const RunDocument& doc, int attempt = 1);

// Saves the document as a new file in the folder (made when missing), never replacing a file,
// through the output-file checks (never onto what `guard` names: the drive being benchmarked).
bool SaveRun(const std::filesystem::path& folder, const RunDocument& doc,
             const platform::OutputGuard& guard, std::filesystem::path* saved, std::string* why);

// The history listing as a table: date, drive, access time, burst, average read and write,
// outcome; one line per run.
std::string HistoryTable(const std::vector<SavedRun>& runs);

}  // namespace rm::results
