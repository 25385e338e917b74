#include "ui/value_format.h"

#include <cmath>

namespace rm::ui {

QString FormatValue(std::string_view picture, double value, const QLocale& locale) {
  const auto is_number_char = [](char c) { return c == '#' || c == '0' || c == ',' || c == '.'; };
  const size_t begin = picture.find_first_of("#0");
  if (begin == std::string_view::npos) {
    QString text = locale.toString(value, 'g', 15);
    text += QString::fromUtf8(picture.data(), static_cast<qsizetype>(picture.size()));
    return text;
  }
  size_t end = begin;
  while (end < picture.size() && is_number_char(picture[end])) ++end;
  // A '.' or ',' just before the number part belongs to it (".0", ",##0").
  size_t start = begin;
  while (start > 0 && (picture[start - 1] == '.' || picture[start - 1] == ',')) --start;
  const std::string_view number = picture.substr(start, end - start);

  const bool grouped = number.find(',') != std::string_view::npos;
  const size_t point = number.find('.');
  int min_decimals = 0, max_decimals = 0;
  for (size_t i = 0; i < number.size(); ++i) {
    const bool decimal = point != std::string_view::npos && i > point;
    if (number[i] == '0' && decimal) {
      ++min_decimals;
      ++max_decimals;
    } else if (number[i] == '#' && decimal) {
      ++max_decimals;
    }
  }

  QLocale loc = locale;
  loc.setNumberOptions(grouped ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
  // Halves go away from zero; -0 is written as 0.
  const double scale = std::pow(10.0, max_decimals);
  const double rounded = std::round(value * scale) / scale;
  QString text = loc.toString(rounded == 0.0 ? 0.0 : rounded, 'f', max_decimals);
  if (max_decimals > min_decimals) {
    const QString decimal_point = loc.decimalPoint();
    int drop = 0;
    while (drop < max_decimals - min_decimals && text.endsWith(loc.zeroDigit())) {
      text.chop(loc.zeroDigit().size());
      ++drop;
    }
    if (min_decimals == 0 && text.endsWith(decimal_point)) text.chop(decimal_point.size());
  }
  QString result = QString::fromUtf8(picture.data(), static_cast<qsizetype>(start));
  result += text;
  result += QString::fromUtf8(picture.data() + end, static_cast<qsizetype>(picture.size() - end));
  return result;
}

}  // namespace rm::ui
