/*
 * Computes an axis's range, round tick steps and label texts from plain numbers. ChooseTicks tries
 * ever larger steps through RoundStep until the measured labels fit, and ValuesWithEnd then adds
 * the axis end. TickText writes each label with the decimals that DecimalsOf takes from the step.
 */
#include "forms/chart_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rm::forms {

namespace {

// Pixels always left between two neighbouring labels, beside their separation.
constexpr double kLabelGap = 8;
// More ticks than this never fit on any screen; the bound only guards against nonsense input.
constexpr int kMaxTicks = 10'000;

// The decimals a multiple of `step` needs to be written exactly (0.25 needs 2, 32 none).
int DecimalsOf(double step) {
  // Scales by ten until the value is whole within a relative tolerance, so binary noise such as
  // 0.1*3 still needs just one decimal.
  double scaled = std::fabs(step);
  for (int d = 0; d < 12; ++d, scaled *= 10) {
    if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * std::max(scaled, 1.0)) return d;
  }
  return 12;
}

// The next step of the 1, 2, 5 sequence after `step`.
double NextRoundStep(double step) {
  // The tiny factor pushes past the current step, which RoundStep would otherwise return
  // unchanged: 2 becomes 5, and 5 becomes 10.
  return RoundStep(step * 1.000001);
}

}  // namespace

double RoundStep(double at_least) {
  if (!(at_least > 0) || !std::isfinite(at_least)) return 1;
  // The base is the power of ten at or below the value: for 0.03 it is 0.01, where 1 and 2 fall
  // short and 5 gives 0.05.
  const double base = std::pow(10.0, std::floor(std::log10(at_least)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (base * m >= at_least * (1 - 1e-9)) return base * m;
  }
  return base * 10;
}

double GrownMaximum(double value) {
  if (!(value > 0) || !std::isfinite(value)) return 1;
  const double step = RoundStep(value / 5);
  // A value exactly on a multiple still moves a whole step up (1,500 gives 2,000); the 1e-9 keeps
  // division noise from dropping it back onto the end.
  return (std::floor(value / step + 1e-9) + 1) * step;
}

AxisRange ShownRange(const Axis& axis, bool any_data, double data_min, double data_max) {
  AxisRange r;
  if (axis.Automatic) {
    r.Minimum = any_data ? data_min : 0;
    r.Maximum = any_data ? data_max : 0;
  } else {
    r.Minimum = axis.Minimum;
    r.Maximum = axis.Maximum;
    if (axis.GrowToFit && any_data && data_max > r.Maximum) r.Maximum = GrownMaximum(data_max);
  }
  // An automatic axis with no data ends up as 0..1.
  if (!(r.Maximum > r.Minimum)) r.Maximum = r.Minimum + 1;
  return r;
}

AxisTicks ChooseTicks(double min, double max, double pixels, int separation_percent,
                      double increment, const LabelLength& label_length) {
  AxisTicks t;
  const double range = max - min;
  // The increment counts only when the range in view holds at least one whole increment, allowing
  // a billionth less for rounding.
  const bool use_increment = increment > 0 && range >= increment * (1 - 1e-9);
  const auto ends = [&](double step, double* first, double* last) {
    *first = std::ceil(min / step - 1e-9);
    *last = std::floor(max / step + 1e-9);
  };
  if (!(range > 0) || !(pixels > 0) || !std::isfinite(range)) {
    t.Step = increment > 0 ? increment : 1;
  } else {
    // Candidates from the finest that could possibly fit upwards: the increment times 1, 2, 5,
    // 10..., or the 1, 2, 5 sequence itself.
    double step = use_increment ? increment : RoundStep(range / pixels);
    for (double k = 1;;) {
      const int decimals = DecimalsOf(step);
      double first, last;
      ends(step, &first, &last);
      // Only the outermost labels in view are measured, and the longer of the two sets the room
      // every label needs.
      const double longest =
          std::max(label_length(first * step, decimals), label_length(last * step, decimals));
      const double need = longest * (1.0 + separation_percent / 100.0) + kLabelGap;
      // With 4 pixels per unit and a need of 30 pixels, steps 0.5, 1, 2 and 5 fail and 10 (40
      // pixels) fits; the second test ends the loop when no step could fit the labels.
      if (step * pixels / range >= need || step >= range * 1e6) break;
      if (use_increment) {
        k = NextRoundStep(k);
        step = increment * k;
      } else {
        step = NextRoundStep(step);
      }
    }
    t.Step = step;
  }
  t.Decimals = DecimalsOf(t.Step);
  double first, last;
  ends(t.Step, &first, &last);
  for (double k = first; k <= last && t.Values.size() < kMaxTicks; ++k) {
    double v = k * t.Step;
    // A product near zero is snapped to an exact 0 so it does not keep a tiny rounding residue.
    if (std::fabs(v) < t.Step * 1e-9) v = 0;
    t.Values.push_back(v);
  }
  return t;
}

std::vector<double> ValuesWithEnd(const AxisTicks& ticks, double min, double max, double pixels,
                                  int separation_percent, const LabelLength& label_length) {
  std::vector<double> values = ticks.Values;
  const double range = max - min;
  if (!(range > 0) || !(pixels > 0)) return values;
  // A last tick already at the maximum, within rounding, leaves the list as it is.
  if (!values.empty() && values.back() >= max - ticks.Step * 1e-9) return values;
  const double scale = pixels / range;
  const auto need = [&](double v) {
    return label_length(v, ticks.Decimals) * (1.0 + separation_percent / 100.0) + kLabelGap;
  };
  // Two labels are apart when their centres are half of each one's room apart.
  while (!values.empty() && (max - values.back()) * scale < (need(values.back()) + need(max)) / 2) {
    // Ticks are dropped from the top until the last one left is far enough from the maximum.
    values.pop_back();
  }
  values.push_back(max);
  return values;
}

std::string TickText(double value, int decimals, std::string_view point, std::string_view group) {
  decimals = std::clamp(decimals, 0, 12);
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(value * scale) / scale;
  // A rounded -0.0 compares equal to 0 and loses its sign here, and only a negative result gets
  // the minus written separately.
  if (rounded == 0 || !std::isfinite(rounded)) rounded = 0;
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.*f", decimals, std::fabs(rounded));
  const std::string_view all(digits);
  const size_t dot = all.find('.');
  const std::string_view whole = all.substr(0, dot);
  std::string text;
  if (rounded < 0) text += '-';
  for (size_t i = 0; i < whole.size(); ++i) {
    // A separator goes before each group of three digits counted from the right, so 1234567 reads
    // 1,234,567.
    if (i > 0 && (whole.size() - i) % 3 == 0) text += group;
    text += whole[i];
  }
  if (dot != std::string_view::npos) {
    text += point;
    text += all.substr(dot + 1);
  }
  return text;
}

}  // namespace rm::forms
