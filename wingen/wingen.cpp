#include "wingen/wingen.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace rm::wingen {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string LongToHex(uint32_t value) {
  std::string text;
  uint32_t mask = 0xF0000000u;
  for (int shift = 28; shift >= 0; shift -= 4, mask >>= 4) {
    text += kHexDigits[(value & mask) >> shift];
  }
  return text;
}

std::string ByteToHex(uint8_t value) {
  return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

std::string IntToText(int32_t value) {
  return std::to_string(value);
}

std::string RealToText(uint16_t decimals, double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const bool negative = value < 0;
  // The first 18 significant digits, correctly rounded, in scientific form "d.ddd...e±x".
  // std::to_chars ignores the locale, so the result never depends on the user's settings.
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 17);
  std::string sci(buf, res.ptr);
  const auto epos = sci.find('e');
  std::vector<int> digits;  // digits[0] has weight 10^exponent
  for (size_t i = 0; i < epos; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i] - '0');
  }
  int exponent = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  if (value == 0) exponent = 0;

  // Integer digits of value × 10^decimals, rounded half away from zero on the decimal digits.
  const int kept = exponent + 1 + decimals;  // how many leading digits stay
  std::vector<int> out;
  if (kept >= 0) {
    for (int i = 0; i < kept; ++i) {
      out.push_back(i < static_cast<int>(digits.size()) ? digits[static_cast<size_t>(i)] : 0);
    }
    const bool round_up =
        kept < static_cast<int>(digits.size()) && digits[static_cast<size_t>(kept)] >= 5;
    if (round_up) {
      int i = static_cast<int>(out.size()) - 1;
      for (; i >= 0; --i) {
        if (++out[static_cast<size_t>(i)] < 10) break;
        out[static_cast<size_t>(i)] = 0;
      }
      if (i < 0) out.insert(out.begin(), 1);
    }
  }
  // Pad so there is at least one digit before the point.
  while (static_cast<int>(out.size()) < decimals + 1) out.insert(out.begin(), 0);
  // Strip leading zeros of the integer part, keeping one.
  size_t int_len = out.size() - decimals;
  size_t skip = 0;
  while (skip + 1 < int_len && out[skip] == 0) ++skip;

  std::string text = negative ? "-" : "";
  for (size_t i = skip; i < int_len; ++i) text += static_cast<char>('0' + out[i]);
  if (decimals > 0) {
    text += '.';
    for (size_t i = int_len; i < out.size(); ++i) text += static_cast<char>('0' + out[i]);
  }
  return text;
}

std::string PrintableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      shown += '?';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      shown += '?';
      ++i;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace rm::wingen
