/*
 * Keeps saved runs as JSON files in a per-user folder. HistoryFolder picks the folder from the
 * environment values SystemHistoryEnv gathers; SaveRun writes a document under a RunFileName name
 * without replacing any existing file; ListRuns reads each file back through LoadRun, reports and
 * skips the ones that fail, and orders the rest by run time. LatestOf picks the newest run of a
 * drive with measured reads, HistoryTable prints one summary line per run, and
 * HistoryFolderProblem checks a folder before saving.
 */
#include "results/history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/file/output_file.h"
#include "wingen/wingen.h"

namespace rm::results {

namespace fs = std::filesystem;

namespace {

// A history file larger than this is not a run document (an oscilloscope run of several
// thousand passes stays far below).
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;

// An unset variable gives an empty string, which HistoryFolder treats as not set.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string Fixed(uint16_t decimals, const std::optional<double>& v) {
  return v ? wingen::RealToText(decimals, *v) : std::string("-");
}

// Letters, digits, '.', '-' and '_' are kept; anything else becomes '_'.
std::string FileSafe(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  // Leading dots are stripped so the name never starts a hidden file; an empty result becomes
  // "drive", and names are cut to 64 characters.
  return out.empty() ? std::string("drive") : out.substr(0, 64);
}

// The number RunFileName gave a run's file: 2 for "...-loop3-2.json", else 1.
int SaveNumber(const fs::path& file) {
  const std::string stem = file.stem().string();
  const size_t dash = stem.rfind('-');
  // Only a suffix of one to three digits after the last dash counts: "X-sda-2" gives 2, "X-sda"
  // gives 1 because "sda" is not a number, and a value below 2 counts as 1 because a first save
  // has no suffix.
  if (dash == std::string::npos || dash + 1 == stem.size() || stem.size() - dash > 4) return 1;
  int n = 0;
  for (size_t i = dash + 1; i < stem.size(); ++i) {
    if (stem[i] < '0' || stem[i] > '9') return 1;
    n = n * 10 + (stem[i] - '0');
  }
  return n >= 2 ? n : 1;
}

}  // namespace

HistoryEnv SystemHistoryEnv() {
  HistoryEnv env;
#ifdef _WIN32
  env.windows = true;
#endif
  // All values are gathered here and the choice is left to HistoryFolder, so other callers can
  // pass an environment of their own.
  env.xdg_data_home = Env("XDG_DATA_HOME");
  env.home = Env("HOME");
  env.local_app_data = Env("LOCALAPPDATA");
  return env;
}

fs::path HistoryFolder(const HistoryEnv& env, std::string* why) {
  // On Windows only LOCALAPPDATA counts. `why` is written on failure, so it must not be null.
  if (env.windows) {
    if (env.local_app_data.empty()) {
      *why = "LOCALAPPDATA is not set";
      return {};
    }
    return fs::path(env.local_app_data) / "Rotamark" / "runs";
  }
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  if (!env.xdg_data_home.empty() && env.xdg_data_home.front() == '/')
    return fs::path(env.xdg_data_home) / "rotamark" / "runs";
  // HOME must be an absolute path as well; otherwise no folder is given.
  if (env.home.empty() || env.home.front() != '/') {
    *why = "neither XDG_DATA_HOME nor HOME names a folder";
    return {};
  }
  return fs::path(env.home) / ".local" / "share" / "rotamark" / "runs";
}

std::optional<RunDocument> LoadRun(const fs::path& file, std::string* why) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link is refused as not a regular file instead of
  // being read.
  const fs::file_status st = fs::symlink_status(file, ec);
  if (ec || !fs::exists(st)) {
    *why = "no such file";
    return std::nullopt;
  }
  if (!fs::is_regular_file(st)) {
    *why = "not a regular file";
    return std::nullopt;
  }
  const std::uintmax_t size = fs::file_size(file, ec);
  // The size is checked before parsing, so an oversized file is never read in.
  if (ec || size > kMaxDocumentBytes) {
    *why = ec ? "cannot read its size" : "too large for a run document";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *why = "cannot be opened";
    return std::nullopt;
  }
  // Parsing with exceptions turned off: invalid JSON gives a discarded value instead of throwing.
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) {
    *why = "not valid JSON";
    return std::nullopt;
  }
  std::string reason;
  auto doc = FromJson(j, &reason);
  if (!doc) *why = "not a run document (" + reason + ")";
  return doc;
}

Listing ListRuns(const fs::path& folder) {
  Listing listing;
  std::error_code ec;
  // A missing folder means no runs were saved yet, so it gives an empty listing without a warning.
  if (!fs::exists(folder, ec)) return listing;
  std::vector<fs::path> files;
  // A read error ends the scan; the files found so far are still loaded, and a warning is added
  // below. Names starting with '.' are skipped.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && it->path().filename().string().front() != '.')
      files.push_back(it->path());
  }
  if (ec) listing.warnings.push_back(folder.string() + ": cannot be read");
  // Sorting by path first makes the later stable sort keep name order among equal keys.
  std::sort(files.begin(), files.end());
  std::vector<fs::file_time_type> written;
  for (const fs::path& f : files) {
    std::string why;
    auto doc = LoadRun(f, &why);
    if (!doc) {
      listing.warnings.push_back(f.filename().string() + ": skipped, " + why);
      continue;
    }
    // Pushed at the same index as the run; if the time cannot be read it is file_time_type::min(),
    // which sorts that run first among runs of the same second.
    written.push_back(fs::last_write_time(f, ec));
    listing.runs.push_back({f, std::move(*doc)});
  }
  // By time (ISO 8601 UTC texts sort as times); runs of the same second in the order they were
  // saved: by the time the file was written, and where the file system keeps too coarse a time
  // to tell, by the number a later run of the same second gets ("-2", "-3"...).
  std::vector<size_t> order(listing.runs.size());
  // Sorting indexes keeps each run paired with its write time in `written`.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string& ta = listing.runs[a].doc.context.date_time;
    const std::string& tb = listing.runs[b].doc.context.date_time;
    if (ta != tb) return ta < tb;
    if (written[a] != written[b]) return written[a] < written[b];
    return SaveNumber(listing.runs[a].file) < SaveNumber(listing.runs[b].file);
  });
  std::vector<SavedRun> sorted;
  for (size_t i : order) sorted.push_back(std::move(listing.runs[i]));
  listing.runs = std::move(sorted);
  return listing;
}

const SavedRun* LatestOf(const Listing& listing, const DriveIdentity& drive) {
  // Walks from the newest run back; the pointer points into `listing` and is valid only while that
  // listing is unchanged.
  for (auto it = listing.runs.rbegin(); it != listing.runs.rend(); ++it) {
    if (!SameDrive(it->doc.drive, drive)) continue;
    const bool measured = std::any_of(it->doc.zones.begin(), it->doc.zones.end(),
                                      [](const Zone& z) { return z.read_mbs.has_value(); });
    if (measured) return &*it;
  }
  return nullptr;
}

std::string HistoryFolderProblem(const fs::path& folder) {
  std::error_code ec;
  // The folder itself, or the nearest folder above it that exists (the rest is made).
  fs::path p = folder;
  // Climbs to the nearest existing path, stopping at the root, where the path equals its parent.
  while (!fs::exists(fs::symlink_status(p, ec)) && p.has_relative_path() && p != p.parent_path())
    p = p.parent_path();
  // The folder itself is checked without following links, but an existing parent is followed, so a
  // linked parent folder is accepted.
  const fs::file_status st = p == folder ? fs::symlink_status(p, ec) : fs::status(p, ec);
  if (fs::is_symlink(st)) return folder.string() + " is a symbolic link";
  if (!fs::is_directory(st)) return p.string() + " is not a folder";
#ifndef _WIN32
  // Creating entries needs both write and search permission on the folder.
  if (access(p.c_str(), W_OK | X_OK) != 0) return p.string() + " cannot be written to";
#endif
  // An empty text means no problem was found.
  return {};
}

std::string RunFileName(const RunDocument& doc, int attempt) {
  std::string stamp;
  // Dashes and colons are dropped from the ISO time, so "T12:34:56Z" becomes "T123456Z".
  for (char c : doc.context.date_time)
    if (c != '-' && c != ':') stamp += c;
  if (stamp.empty()) stamp = "undated";
  std::string name = FileSafe(stamp) + "-" + FileSafe(fs::path(doc.drive.path).filename().string());
  // The first attempt has no number; attempt 2 appends "-2", which SaveNumber reads back.
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name + ".json";
}

bool SaveRun(const fs::path& folder, const RunDocument& doc, const platform::OutputGuard& guard,
             fs::path* saved, std::string* why) {
  std::error_code ec;
  // create_directories also succeeds when the folder exists; the symlink_status check refuses a
  // link standing in the folder's place.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(fs::symlink_status(folder, ec))) {
    *why = "cannot make the folder " + folder.string();
    return false;
  }
  const std::string text = DocumentText(doc);
  // Up to 100 names are tried; a name that is already taken, even by a dangling link, is skipped.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const fs::path target = folder / RunFileName(doc, attempt);
    // A saved run is never replaced: a name already taken gets the next number.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    std::string reason;
    // A write failure ends the save; no further name is tried.
    if (!platform::WriteOutputFile(target.string(), text, guard, &reason)) {
      *why = target.string() + ": " + reason;
      return false;
    }
    *saved = target;
    return true;
  }
  *why = "too many runs saved in the same second";
  return false;
}

std::string HistoryTable(const std::vector<SavedRun>& runs) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-19s  %-24s  %10s  %10s  %10s  %10s  %s\n", "date (UTC)",
                "drive", "access ms", "burst MB/s", "read MB/s", "write MB/s", "outcome");
  out += line;
  for (const SavedRun& r : runs) {
    std::string date = r.doc.context.date_time;
    // Replacing 'T' and dropping the trailing 'Z' turns the ISO time into a 19-character "date
    // time" that fits the first column.
    std::replace(date.begin(), date.end(), 'T', ' ');
    if (!date.empty() && date.back() == 'Z') date.pop_back();
    std::string drive = r.doc.drive.path;
    // The model is appended only when known, in brackets after the path.
    if (!r.doc.drive.model.empty()) drive += " (" + r.doc.drive.model + ")";
    std::snprintf(line, sizeof line, "%-19s  %-24s  %10s  %10s  %10s  %10s  %s\n", date.c_str(),
                  drive.c_str(), Fixed(3, r.doc.access_time_ms).c_str(),
                  Fixed(1, r.doc.burst_mbs).c_str(), Fixed(1, r.doc.AverageRead()).c_str(),
                  Fixed(1, r.doc.AverageWrite()).c_str(), r.doc.outcome.c_str());
    out += line;
  }
  return out;
}

}  // namespace rm::results
