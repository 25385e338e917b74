#include <windows.h>

#include "wingen/wingen.h"

namespace rm::wingen {

// FindFirstFileA reports entries of every attribute kind; the search is always closed.
bool FileExistsAny(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(path.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace rm::wingen
