#pragma once
// Number-to-text conversions and a file-existence probe (module WinGen).
#include <cstdint>
#include <string>
#include <string_view>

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
// A name as it may be shown in a list, a terminal or a log: control characters (C0, DEL and the
// UTF-8 forms of C1, which terminals take as escape sequences or line ends) become "?".
std::string PrintableText(std::string_view text);

}  // namespace rm::wingen
