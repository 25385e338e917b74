#include <glob.h>

#include "wingen/wingen.h"

namespace rm::wingen {

// A glob over the path admits every entry kind, hidden ones included (a leading dot in the
// pattern matches them), and fails quietly for a missing path or an unreadable directory.
bool FileExistsAny(const std::string& path) {
  if (path.empty()) return false;
  glob_t found{};
  const int rc = glob(path.c_str(), GLOB_NOSORT, nullptr, &found);
  const bool any = rc == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

}  // namespace rm::wingen
