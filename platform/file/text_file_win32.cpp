/*
 * Creates or empties a disk file under a name without following a link there, then writes and
 * closes it through the raw handle kept in handle_.
 */
#include <windows.h>

#include "platform/file/text_file.h"

namespace rm::platform {

bool TextFile::Create(const std::string& path) {
  Close();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its target,
  // so the checks below see it and refuse it.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // OPEN_ALWAYS keeps existing content; SetEndOfFile at position 0 empties it only after the
  // handle is known to be a single-link disk file that is no reparse point.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks != 1 ||
      !SetEndOfFile(h)) {
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool TextFile::Write(std::string_view bytes) {
  if (handle_ == kNone) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD done = 0;
    // Pieces of at most 1 MiB fit a DWORD; zero bytes written counts as failure so the loop cannot
    // spin.
    const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

bool TextFile::Close() {
  if (handle_ == kNone) return true;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared before closing, so even a failed close leaves the object closed and a second Close
  // returns true.
  handle_ = kNone;
  return CloseHandle(h) != 0;
}

}  // namespace rm::platform
