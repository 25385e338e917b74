#pragma once
// A text file that the program creates anew in a directory it does not own (the process's current
// directory, run as administrator/root): it never follows or truncates through a link that
// someone planted under the file's name.
#include <cstdint>
#include <string>
#include <string_view>

namespace rm::platform {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile() { Close(); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens `path` for writing, creating it or emptying an existing regular file. Fails, touching
  // nothing, when the name is a symbolic link, a file with further hard links, or anything but a
  // regular file.
  bool Create(const std::string& path);
  // Writes all bytes; false when the system took fewer.
  bool Write(std::string_view bytes);
  // Closes the file; false when closing reported an error (data not written). Idempotent.
  bool Close();
  bool IsOpen() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

}  // namespace rm::platform
