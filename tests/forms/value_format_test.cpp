/*
 * Checks FormatPicture against pictures with thousands grouping, one optional decimal and trailing
 * units, under both separator conventions.
 */
#include "forms/value_format.h"

#include <gtest/gtest.h>

namespace rm::forms {
namespace {

TEST(FormatPicture, PicturesWithTheGivenSeparators) {
  struct Case {
    const char* picture;
    double value;
    const char* point;
    const char* group;
    const char* expected;
  } cases[] = {
      {"#,##0.#ms", 12.34, ".", ",", "12.3ms"},
      {"#,##0.#ms", 12.0, ".", ",", "12ms"},
      {"#,##0.#ms", 0.04, ".", ",", "0ms"},
      {"#,##0.#ms", -0.04, ".", ",", "0ms"},
      {"#,##0.#ms", 0.25, ".", ",", "0.3ms"},
      {"#,##0.#ms", 1234.56, ".", ",", "1,234.6ms"},
      {"#,##0.#ms", 1234.56, ",", ".", "1.234,6ms"},
      {"#,##0.#mbps", 1234567.0, ",", ".", "1.234.567mbps"},
      {"#,##0.#ms", 100.0, ",", ".", "100ms"},  // trailing zeros of the integer part stay
      {"##0.00 s", 1234.5, ".", ",", "1234.50 s"},
      {"x", 2.5, ",", ".", "2,5x"},
  };
  // The cases show rounding half away (0.25 gives 0.3), a negative that rounds to zero losing its
  // sign, grouping only where the picture has a comma, and a picture without digit marks getting
  // the value prefixed.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatPicture(c.picture, c.value, c.point, c.group), c.expected)
        << c.picture << " " << c.value;
  }
}

}  // namespace
}  // namespace rm::forms
