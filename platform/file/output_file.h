#pragma once
// Output files a run leaves behind (results as JSON or CSV, history entries, pictures), written
// by a program that runs as root/administrator in folders it does not own, while it has a raw
// drive open.
//
//   rm::platform::OutputGuard guard;
//   guard.handles.push_back(drive_descriptor);           // the drive being benchmarked
//   std::string why = rm::platform::CheckOutputPath(path, guard);
//   if (!why.empty()) { refuse: "<path>: <why>", before anything is measured }
//   ... the run ...
//   if (!rm::platform::WriteOutputFile(path, text, guard, &why)) { report "<path>: <why>" }
//
// A path is accepted only when its last component is missing (a new file in an existing folder)
// or names a regular file with one link. It is refused when it is empty, names a folder, a
// symbolic link (never followed), a device, a FIFO, a socket, a file with further hard links, or
// the drive being benchmarked: the same file as an image, the same device, or the file behind a
// loop device. The check never blocks (a FIFO without a reader is seen, not opened for writing).
//
// Writing goes to a new temporary file in the same folder, which is flushed to the disk and then
// renamed over the path: a run that fails or is killed half-way leaves the old file (or none),
// never half a file. The path is checked again right before the rename.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rm::platform {

// What an output file must never be: the drive a run benchmarks, by open handle (Linux: a file
// descriptor; Windows: a HANDLE) and/or by path.
struct OutputGuard {
  std::vector<intptr_t> handles;
  std::vector<std::string> paths;
};

// Empty when `path` may receive an output file, otherwise the reason in a few words ("is a
// symbolic link", "the folder does not exist", ...), to be shown after the path.
std::string CheckOutputPath(const std::string& path, const OutputGuard& guard = {});

// Checks `path` again and replaces it with `bytes` through a temporary file in the same folder.
// False with the reason in *reason when the path is refused or any step fails; the file at
// `path` is then as it was and no temporary file is left.
bool WriteOutputFile(const std::string& path, std::string_view bytes, const OutputGuard& guard,
                     std::string* reason);

}  // namespace rm::platform
