/*
 * Writes a number through a picture such as "#,##0.#ms". It finds the number part, reads its
 * grouping and decimal counts, formats the value with TickText and then trims optional trailing
 * zeros.
 */
#include "forms/value_format.h"

#include <cstdio>

#include "forms/chart_axis.h"

namespace rm::forms {

std::string FormatPicture(std::string_view picture, double value, std::string_view point,
                          std::string_view group) {
  const auto is_number_char = [](char c) { return c == '#' || c == '0' || c == ',' || c == '.'; };
  const size_t begin = picture.find_first_of("#0");
  // A picture with no '#' or '0' writes the value with up to 15 significant digits and replaces
  // its '.' by point, so 2.5 with "ms" gives "2.5ms".
  if (begin == std::string_view::npos) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.15g", value);
    std::string text;
    for (const char* c = digits; *c != '\0'; ++c) {
      if (*c == '.') {
        text += point;
      } else {
        text += *c;
      }
    }
    text += picture;
    return text;
  }
  size_t end = begin;
  while (end < picture.size() && is_number_char(picture[end])) ++end;
  // A '.' or ',' just before the number part belongs to it (".0", ",##0").
  size_t start = begin;
  while (start > 0 && (picture[start - 1] == '.' || picture[start - 1] == ',')) --start;
  const std::string_view number = picture.substr(start, end - start);

  const bool grouped = number.find(',') != std::string_view::npos;
  const size_t dot = number.find('.');
  int min_decimals = 0, max_decimals = 0;
  // For "#,##0.#" the dot is at 5 and one '#' follows, giving min_decimals 0 and max_decimals 1.
  // For "0.00" both are 2.
  for (size_t i = 0; dot != std::string_view::npos && i < number.size(); ++i) {
    if (i <= dot) continue;
    if (number[i] == '0') ++min_decimals;
    if (number[i] == '0' || number[i] == '#') ++max_decimals;
  }

  std::string text = TickText(value, max_decimals, point, grouped ? group : std::string_view());
  // Optional decimals that are trailing zeros go, and with all of them the decimal point.
  for (int drop = 0; drop < max_decimals - min_decimals && !text.empty() && text.back() == '0';
       ++drop)
    text.pop_back();
  // Only a picture whose decimals are all optional can lose its point: "12.0" under "0.#" loses
  // the zero, then the point, leaving "12".
  if (min_decimals == 0 && max_decimals > 0 && text.size() >= point.size() &&
      text.compare(text.size() - point.size(), point.size(), point) == 0)
    text.resize(text.size() - point.size());

  std::string result(picture.substr(0, start));
  result += text;
  result += picture.substr(end);
  return result;
}

}  // namespace rm::forms
