#pragma once
// Numbers written through a series' value format ("#,##0.#ms"), without a toolkit: the picture
// decides grouping and decimals, the caller supplies the separators of the user's regional
// settings. Every view of the charts writes its marks through this one function.
#include <string>
#include <string_view>

namespace rm::forms {

// The picture is an optional literal prefix, a number part made of '#', '0', ',' and '.', and a
// literal suffix. ',' anywhere in the number part groups thousands; after '.', each '0' is a
// decimal always written and each '#' one written only when it is not a trailing zero. At least
// one integer digit is always written; halves round away from zero and -0 is written as 0. A
// picture without a number part writes the value in the shortest form, then the picture as
// literal text.
std::string FormatPicture(std::string_view picture, double value, std::string_view point = ".",
                          std::string_view group = ",");

}  // namespace rm::forms
