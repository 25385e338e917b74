/*
 * Carries out the image helpers with the system's own calls. Each helper opens its own File, which
 * closes its handle when it leaves scope, and every open shares reading and writing with other
 * openers.
 */
#include "tests/win32/image_file.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace rm::test::image {
namespace {

// An open file that closes itself.
class File {
 public:
  File(const std::string& path, DWORD access, DWORD creation)
      : h_(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         creation, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~File() {
    // A failed open holds INVALID_HANDLE_VALUE, which is never passed to CloseHandle.
    if (ok()) ::CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  bool Seek(int64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return ::SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) != 0;
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

bool Create(const std::string& path, int64_t size) {
  File f(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  // Moving the position to `size` and setting the end there gives the new file exactly `size`
  // bytes.
  return f.ok() && f.Seek(size) && ::SetEndOfFile(f.get()) != 0;
}

bool WriteAt(const std::string& path, int64_t offset, const std::vector<uint8_t>& data) {
  File f(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  DWORD done = 0;
  // A write that stops short of `data.size()` bytes counts as a failure.
  return f.ok() && f.Seek(offset) &&
         ::WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
         done == data.size();
}

std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, size_t n) {
  File f(path, GENERIC_READ, OPEN_EXISTING);
  std::vector<uint8_t> data(n);
  DWORD done = 0;
  if (!f.ok() || !f.Seek(offset) ||
      !::ReadFile(f.get(), data.data(), static_cast<DWORD>(n), &done, nullptr))
    return {};
  // Keeps only the bytes actually read, so a read past the end comes back shorter.
  data.resize(done);
  return data;
}

int64_t Size(const std::string& path) {
  File f(path, GENERIC_READ, OPEN_EXISTING);
  LARGE_INTEGER size;
  if (!f.ok() || !::GetFileSizeEx(f.get(), &size)) return -1;
  return size.QuadPart;
}

bool Remove(const std::string& path) {
  return ::DeleteFileA(path.c_str()) != 0;
}

std::vector<uint8_t> Pattern(int64_t offset, size_t n, uint8_t seed) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) {
    const auto o = static_cast<uint64_t>(offset) + i;
    // For offset 512 and seed 1: 3584 + 13 + 1 = 3598, stored as 14. The `>> 9` term changes every
    // 512 bytes and the `>> 32` term every 4 GiB.
    data[i] = static_cast<uint8_t>(o * 7 + (o >> 9) * 13 + (o >> 32) * 101 + seed);
  }
  return data;
}

}  // namespace rm::test::image
