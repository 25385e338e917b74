/*
 * Checks an output name and replaces the file there by way of a hidden temporary file in the same
 * folder. Identities turns the guard's handles and paths into volume-serial and file-index triples
 * once. Check opens the target name without following links and refuses devices, links, folders,
 * hard-linked files and any file whose triple is guarded. WriteOutputFile runs Check before
 * writing and again after the temporary file is flushed and closed, then renames it over the
 * target, deleting it on any failure.
 */
#include <windows.h>

#include <random>

#include "platform/file/output_file.h"

namespace rm::platform {
namespace {

// Volume serial number plus the file index split into two words; equal triples name the same file
// on the same volume.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

// Fails for anything but a disk file, such as a console or pipe, so such handles add no identity.
bool IdOf(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Opens a name for queries only: a link or junction itself (never its target), a folder too.
HANDLE OpenForQuery(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Handles equal to 0 or -1 and paths that cannot be opened are left out, so the result may hold
// fewer entries than the guard.
std::vector<FileId> Identities(const OutputGuard& guard) {
  std::vector<FileId> ids;
  FileId id;
  for (intptr_t h : guard.handles) {
    if (h != 0 && h != -1 && IdOf(reinterpret_cast<HANDLE>(h), &id)) ids.push_back(id);
  }
  for (const auto& p : guard.paths) {
    HANDLE h = CreateFileA(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    if (IdOf(h, &id)) ids.push_back(id);
    CloseHandle(h);
  }
  return ids;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

void Split(const std::string& path, std::string* dir, std::string* base) {
  // A colon also counts as a cut, so a drive-relative name splits into drive and name.
  const size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) {
    dir->assign(1, '.');  // (assigning the literal trips GCC 12's -Wrestrict at -O3)
    *base = path;
    return;
  }
  *base = path.substr(cut + 1);
  // Example: "C:log.txt" gives dir "C:." and base "log.txt"; "C:\log.txt" gives dir "C:\";
  // "a\b\log.txt" gives dir "a\b".
  if (path[cut] == ':') {
    *dir = path.substr(0, cut + 1);  // "C:name": the current folder of drive C
    dir->push_back('.');
  } else if (cut == 0 || path[cut - 1] == ':') {
    *dir = path.substr(0, cut + 1);  // "\name" or "C:\name": a root folder
  } else {
    *dir = path.substr(0, cut);
  }
}

std::string Check(const std::string& path, const std::vector<FileId>& guarded) {
  if (path.empty()) return "no file name given";
  // Device namespaces: "\\.\PhysicalDrive0", "\\?\GLOBALROOT\...", "\\.\C:".
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '.' || path[2] == '?') && IsSeparator(path[3])) {
    return "is a device";
  }
  std::string dir, base;
  Split(path, &dir, &base);
  // A trailing separator leaves base empty: "logs\" is refused here.
  if (base.empty() || base == "." || base == "..") return "names a folder";
  HANDLE h = OpenForQuery(path);
  // A missing file passes only when the parent folder from Split exists and is a folder, so the
  // file can be created there.
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return "the folder does not exist";
    // Any other open error is reported as unchecked instead of being guessed at.
    if (error != ERROR_FILE_NOT_FOUND) return "cannot be checked";
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return "the folder does not exist";
    }
    return {};
  }
  std::string why;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    why = "is a device";  // CON, NUL, COM1, a pipe ...
  } else if (!GetFileInformationByHandle(h, &info)) {
    why = "cannot be checked";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why = "is a symbolic link (links are not followed)";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    why = "is a folder";
  } else {
    const FileId id{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    // Compared against every guarded identity; any match refuses the name.
    for (const FileId& g : guarded) {
      if (g == id) why = "is the drive being benchmarked";
    }
    // A file that also exists under another name is refused.
    if (why.empty() && info.nNumberOfLinks > 1) why = "has further hard links";
  }
  CloseHandle(h);
  return why;
}

bool Fail(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

}  // namespace

std::string CheckOutputPath(const std::string& path, const OutputGuard& guard) {
  return Check(path, Identities(guard));
}

bool WriteOutputFile(const std::string& path, std::string_view bytes, const OutputGuard& guard,
                     std::string* reason) {
  const std::vector<FileId> guarded = Identities(guard);
  // The first check runs before anything is created, so a refused name leaves the folder
  // untouched.
  std::string why = Check(path, guarded);
  if (!why.empty()) return Fail(reason, why);
  std::string dir, base;
  Split(path, &dir, &base);
  std::string prefix = dir;
  // Adds a separator only when dir ends in neither a separator nor a colon: "a\b" becomes "a\b\",
  // "C:\" stays, "C:." becomes "C:.\".
  if (!prefix.empty() && !IsSeparator(prefix.back()) && prefix.back() != ':') prefix += '\\';

  std::random_device random;
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Up to 16 random names; only a name collision retries, and any other error stops at once.
  // CREATE_NEW never opens an existing file.
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = prefix;
    temp += '~';
    // The base is cut to 200 characters to bound the name, e.g. "~report.txt.tmp123456".
    temp += base.substr(0, 200);
    temp += ".tmp";
    temp += std::to_string(random() % 1000000);
    h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE)
    return Fail(reason, "cannot create a temporary file in the folder");
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD done = 0;
    // Pieces of at most 1 MiB fit a DWORD; a write reporting 0 bytes ends the loop as a failure.
    const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
    ok = WriteFile(h, bytes.data(), chunk, &done, nullptr) && done > 0;
    if (ok) bytes.remove_prefix(done);
  }
  ok = ok && FlushFileBuffers(h);
  if (!CloseHandle(h)) ok = false;
  // The second check catches the target having become a link, folder or guarded file while the
  // data was written.
  why = ok ? Check(path, guarded) : "cannot be written";
  // The hidden attribute is cleared before the move so the replacement is visible;
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
  if (why.empty() && (!SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL) ||
                      !MoveFileExA(temp.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
    why = "cannot be replaced";
  }
  // Every failure after the temporary file exists deletes it, so only success leaves a file
  // behind.
  if (!why.empty()) {
    DeleteFileA(temp.c_str());
    return Fail(reason, why);
  }
  return true;
}

}  // namespace rm::platform
