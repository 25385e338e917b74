#pragma once
// Numbers written through a series' value format ("#,##0.#ms"): the picture decides grouping and
// decimals, the user's locale supplies the separators.
#include <QLocale>
#include <QString>

#include <string_view>

namespace rm::ui {

// The picture is an optional literal prefix, a number part made of '#', '0', ',' and '.', and a
// literal suffix. ',' anywhere in the number part groups thousands; after '.', each '0' is a
// decimal always written and each '#' one written only when it is not a trailing zero. At least
// one integer digit is always written. A picture without a number part writes the value
// in the shortest form, then the picture as literal text.
// The separators come from `locale`; forms::FormatPicture does the rest.
QString FormatValue(std::string_view picture, double value, const QLocale& locale);

}  // namespace rm::ui
