/*
 * Checks FormatValue on number pictures: ',' groups thousands, '#' after the point is an optional
 * place, text after the digits is kept as written, and the separators come from the given locale.
 * The cases show 0.25 rounding to 0.3, 12.0 losing its point, -0.04 printing without a minus sign,
 * and a picture without digit marks putting the plain value before its text.
 */
#include "ui/value_format.h"

#include <gtest/gtest.h>

namespace rm::ui {
namespace {

TEST(FormatValue, PicturesWithTheLocalesSeparators) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  struct Case {
    const char* picture;
    double value;
    const QLocale& locale;
    const char* expected;
  } cases[] = {
      {"#,##0.#ms", 12.34, english, "12.3ms"},
      {"#,##0.#ms", 12.0, english, "12ms"},
      {"#,##0.#ms", 0.04, english, "0ms"},
      {"#,##0.#ms", -0.04, english, "0ms"},
      {"#,##0.#ms", 0.25, english, "0.3ms"},
      {"#,##0.#ms", 1234.56, english, "1,234.6ms"},
      {"#,##0.#ms", 1234.56, german, "1.234,6ms"},
      {"#,##0.#mbps", 1234567.0, german, "1.234.567mbps"},
      {"##0.00 s", 1234.5, english, "1234.50 s"},
      {"x", 2.5, english, "2.5x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(c.picture, c.value, c.locale).toStdString(), c.expected)
        << c.picture << " " << c.value;
  }
}

}  // namespace
}  // namespace rm::ui
