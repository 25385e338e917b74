#pragma once
// Image files for the tests of the real Win32 disk code, written and checked with the system's
// own file calls (64-bit positions, no disk layer in between), so what the disk layer read or
// wrote is compared with what is really in the file.
#include <cstdint>
#include <string>
#include <vector>

namespace rm::test::image {

// A new file of `size` bytes; zeros, sparse where the file system allows.
bool Create(const std::string& path, int64_t size);
bool WriteAt(const std::string& path, int64_t offset, const std::vector<uint8_t>& data);
// `n` bytes from `offset`; fewer when the file ends before, none when it cannot be read.
std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, size_t n);
// The file's size; -1 when it cannot be opened.
int64_t Size(const std::string& path);
// False while the file is open without shared deletion, as a listed drive holds it.
bool Remove(const std::string& path);

// `n` bytes that depend on every bit of their offset in the file (a transfer that lands a
// sector, or 4 GiB, away from where it should shows) and on `seed`.
std::vector<uint8_t> Pattern(int64_t offset, size_t n, uint8_t seed);

}  // namespace rm::test::image
