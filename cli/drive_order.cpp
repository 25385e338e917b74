/*
 * Orders the drive table's entries by their device paths, so that numbers in a path compare by
 * value and the kernel's letter names compare by length first. NaturalLess walks both strings one
 * run at a time. Chunk cuts each run, CompareDigits compares runs of digits, and CompareText
 * compares the other runs. NaturalDriveOrder reads each path once and stable-sorts the entry
 * numbers by them.
 */
#include "cli/drive_order.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "disk/disk_access.h"

namespace rm::cli {

namespace {

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The run of digits or of non-digits that starts at `at`.
std::string_view Chunk(std::string_view s, size_t at) {
  // The caller keeps `at` below s.size(), so the run is never empty and NaturalLess always moves
  // forward.
  const bool digits = IsDigit(s[at]);
  size_t end = at;
  while (end < s.size() && IsDigit(s[end]) == digits) ++end;
  return s.substr(at, end - at);
}

// <0, 0, >0 as a sorts before, with or after b.
int CompareDigits(std::string_view a, std::string_view b) {
  // Leading zeros are dropped, so "007" and "7" compare equal. An all-zero run such as "000"
  // becomes empty, because min turns npos into the size. Runs are never converted to integers, so
  // long runs cannot overflow.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros, the longer run is the larger value: "10" has size 2 and "9" has size 1,
  // so 10 comes after 9.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

bool IsLetter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool AllLetters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsLetter);
}

int CompareText(std::string_view a, std::string_view b) {
  size_t stem = 0;
  while (stem < a.size() && stem < b.size() && a[stem] == b[stem]) ++stem;
  // The letters of the common part that end it ("sd" of "/dev/sdb" and "/dev/sdaa").
  size_t letters = 0;
  while (letters < stem && IsLetter(a[stem - 1 - letters])) ++letters;
  const std::string_view ra = a.substr(stem);
  const std::string_view rb = b.substr(stem);
  // For "/dev/sdb" and "/dev/sdaa", the stem is "/dev/sd" and two letters end it. The rests "b"
  // and "aa" are all letters and differ in length, so "b" wins and sdb sorts before sdaa.
  if (letters >= 2 && ra.size() != rb.size() && AllLetters(ra) && AllLetters(rb))
    return ra.size() < rb.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::string_view ca = Chunk(a, i);
    const std::string_view cb = Chunk(b, j);
    const bool da = IsDigit(ca[0]);
    const bool db = IsDigit(cb[0]);
    // When one run is digits and the other is not, the digit run sorts first.
    const int c = da && db ? CompareDigits(ca, cb) : da != db ? (da ? -1 : 1) : CompareText(ca, cb);
    if (c != 0) return c < 0;
    i += ca.size();
    j += cb.size();
  }
  // One string has run out here. The shorter rest comes first, so "sda" sorts before "sda1".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal by value ("sd01" and "sd1"): any fixed order
}

std::vector<int32_t> NaturalDriveOrder(disk::DiskAccess& disk) {
  std::vector<int32_t> order;
  // The paths are indexed by entry number, and slot 0 is unused. Each path is read once, not once
  // per comparison. Because NaturalLess is strict, stable_sort keeps table order only for
  // identical paths.
  std::vector<std::string> paths(static_cast<size_t>(disk.DriveCount) + 1);
  for (int32_t k = 1; k <= disk.DriveCount; ++k) {
    order.push_back(k);
    paths[static_cast<size_t>(k)] = disk::DevicePath(disk, k);
  }
  std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
    return NaturalLess(paths[static_cast<size_t>(x)], paths[static_cast<size_t>(y)]);
  });
  return order;
}

}  // namespace rm::cli
