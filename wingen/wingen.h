#pragma once
// Number-to-text conversions and a file-existence probe (module WinGen).
#include <cstdint>
#include <string>

namespace rm::wingen {

// Eight upper-case hexadecimal digits, leading zeros kept (0x1A2B gives "00001A2B").
std::string LongToHex(uint32_t value);
// Two upper-case hexadecimal digits (10 gives "0A").
std::string ByteToHex(uint8_t value);
// Shortest decimal form, "-" for negative values.
std::string IntToText(int32_t value);
// Fixed point with `decimals` digits, halves away from zero, "." whatever the locale.
std::string RealToText(uint16_t decimals, double value);
// True when a directory search for `path` (wildcards allowed) finds any entry of any kind.
bool FileExistsAny(const std::string& path);

}  // namespace rm::wingen
