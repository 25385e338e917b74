#pragma once
// Axis arithmetic shared by every view of the window model's charts, so all of them show the same
// scale: the range an axis shows for its settings and data, the round step of its tick labels for
// the part of it in view (after a zoom or pan as well), and the texts of those labels. No toolkit
// here: a view measures its label texts with its own fonts and hands the sizes in.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/forms.h"

namespace rm::forms {

// The smallest step of 1, 2 or 5 times a power of ten that is at least `at_least` (1 when
// `at_least` is not a positive finite number).
double RoundStep(double at_least);

// The maximum an axis from 0 grows to when `value` passes its end: the next multiple of a round
// step above `value`, with the step about a fifth of the value, so the value ends inside the
// range with room after it (1,400 gives 1,500; 201 gives 250; 30 gives 40).
double GrownMaximum(double value);

struct AxisRange {
  double Minimum = 0;
  double Maximum = 1;
};

// The range an axis shows before the user zooms or pans. An automatic axis spans the data (from
// the smallest to the largest value); a manual one keeps its Minimum..Maximum, except that an
// axis with GrowToFit whose largest value passes its Maximum grows that to GrownMaximum(value).
// A range that would be empty or inverted becomes one unit wide.
AxisRange ShownRange(const Axis& axis, bool any_data, double data_min, double data_max);

struct AxisTicks {
  double Step = 1;
  int Decimals = 0;            // decimals every label is written with
  std::vector<double> Values;  // the multiples of Step in view, ascending
};

// The length of a tick label along its axis in pixels (its width on a horizontal axis, its height
// on a vertical one) for a value written with `decimals` decimals.
using LabelLength = std::function<double(double value, int decimals)>;

// The ticks of the range [min, max] in view on an axis `pixels` long: the smallest step at which
// the labels, kept `separation_percent` of their length (and a few pixels) apart, do not crowd
// each other. A positive `increment` is the designed step: the step is then the increment times
// 1, 2, 5, 10 and so on, unless the range in view is narrower than the increment (the user zoomed
// in), where a round step is chosen instead. Labels are written with as many decimals as the step
// needs, so zoomed ticks never read alike ("0.02", "0.04", not "0", "0").
AxisTicks ChooseTicks(double min, double max, double pixels, int separation_percent,
                      double increment, const LabelLength& label_length);

// The values to label on an axis that always shows where its scale ends (the speed chart's top):
// the ticks, and the maximum itself when the last tick falls short of it. A tick whose label would
// crowd the maximum's is left unlabelled (its grid line stays). `label_length` and
// `separation_percent` as for ChooseTicks.
std::vector<double> ValuesWithEnd(const AxisTicks& ticks, double min, double max, double pixels,
                                  int separation_percent, const LabelLength& label_length);

// A tick label: the value with `decimals` decimals (halves away from zero, never "-0"),
// thousands grouped. `point` and `group` are the decimal point and thousands separator of the
// user's regional settings.
std::string TickText(double value, int decimals, std::string_view point = ".",
                     std::string_view group = ",");

}  // namespace rm::forms
