/*
 * Passes the picture and value to forms::FormatPicture with the locale's decimal point and group
 * separator as strings.
 */
#include "ui/value_format.h"

#include "forms/value_format.h"

namespace rm::ui {

QString FormatValue(std::string_view picture, double value, const QLocale& locale) {
  return QString::fromStdString(forms::FormatPicture(
      picture, value, locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()));
}

}  // namespace rm::ui
