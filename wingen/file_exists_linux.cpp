#include <glob.h>

#include "wingen/wingen.h"

namespace rm::wingen {

// A glob over the path admits every entry kind: GLOB_PERIOD lets wildcards match hidden (dot)
// entries too, "." and ".." included, as a Win32 directory search reports them. It fails quietly
// for a missing path or an unreadable directory.
bool FileExistsAny(const std::string& path) {
  if (path.empty()) return false;
  glob_t found{};
  const int rc = glob(path.c_str(), GLOB_NOSORT | GLOB_PERIOD, nullptr, &found);
  const bool any = rc == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

}  // namespace rm::wingen
