#include "forms/chart_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace rm::forms {
namespace {

TEST(ChartAxis, RoundStepsAndGrownMaxima) {
  const struct {
    double in, step, grown;
  } cases[] = {
      {1400, 2000, 1500}, {201, 500, 250},  {30, 50, 40},    {1000, 1000, 1200},
      {0.05, 0.05, 0.06}, {0.3, 0.5, 0.4},  {7, 10, 8},      {2, 2, 2.5},
      {1.01, 2, 1.5},     {0.2, 0.2, 0.25}, {280, 500, 300}, {25, 50, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(RoundStep(c.in), c.step);
    EXPECT_NEAR(GrownMaximum(c.in), c.grown, c.grown * 1e-9);
    EXPECT_GT(GrownMaximum(c.in), c.in);  // the value always ends inside the range
  }
  for (double bad : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(RoundStep(bad), 1);
    EXPECT_EQ(GrownMaximum(bad), 1);
  }
}

TEST(ChartAxis, BarChartsKeepTheirAxisWhileTheValueFitsAndGrowOtherwise) {
  Tfg fg;
  const Axis& access = fg.Chart2.BottomAxis;
  Axis burst = fg.Chart3.BottomAxis;
  burst.Maximum = 200;  // as the run sets it when it draws the bar
  const struct {
    const Axis* axis;
    double value;
    double max;
  } cases[] = {
      {&access, 0.05, 25},  // an SSD: the designed scale stays
      {&access, 25, 25},   {&access, 25.01, 30}, {&burst, 65, 200},
      {&burst, 200, 200},  {&burst, 1400, 1500}, {&burst, 1036.1, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const AxisRange r = ShownRange(*c.axis, true, 0, c.value);
    EXPECT_EQ(r.Minimum, 0);
    EXPECT_DOUBLE_EQ(r.Maximum, c.max);
  }
  // The speed chart's axes never grow: the run scales them itself.
  EXPECT_FALSE(fg.Chart1.LeftAxis.GrowToFit);
  EXPECT_EQ(ShownRange(fg.Chart1.LeftAxis, true, 0, 80).Maximum, 50);
  // Without data a manual axis keeps its range; an automatic one spans the data, never empty.
  EXPECT_EQ(ShownRange(burst, false, 0, 0).Maximum, 200);
  Axis automatic;
  EXPECT_EQ(ShownRange(automatic, true, 3, 9).Minimum, 3);
  EXPECT_EQ(ShownRange(automatic, true, 3, 9).Maximum, 9);
  EXPECT_EQ(ShownRange(automatic, true, 4, 4).Maximum, 5);
  EXPECT_EQ(ShownRange(automatic, false, 0, 0).Maximum, 1);
  Axis inverted;
  inverted.Automatic = false;
  inverted.Minimum = 10;
  inverted.Maximum = 5;
  EXPECT_EQ(ShownRange(inverted, false, 0, 0).Maximum, 11);
}

// Labels as wide as their text at 7 pixels a character.
double Width(double value, int decimals) {
  return 7.0 * static_cast<double>(TickText(value, decimals).size());
}

TEST(ChartAxis, TicksFollowTheRangeInViewAndNeverReadAlike) {
  const struct {
    double min, max, pixels, increment;
    double step;
  } cases[] = {
      {0, 200, 600, 0, 20},         // the burst chart as drawn
      {0, 1500, 600, 0, 200},       // grown for 1,400 MB/s
      {0, 25, 600, 0, 1},           // the access chart
      {50, 100, 600, 0, 5},         // zoomed into the burst chart
      {0.02, 0.08, 600, 0, 0.005},  // zoomed onto a 0.05 ms bar
      {6.25, 6.3, 600, 0, 0.005},   // deep zoom away from 0
      {-3, 7, 600, 0, 1},           // panned left of 0
      {0, 50, 600, 5, 5},           // designed increment kept while there is room
      {0, 50, 60, 5, 25},           // ...or a whole multiple of it when there is not
      {0, 1, 600, 0.25, 0.25},      // the speed chart's fine increment needs two decimals
      {10, 12, 600, 5, 0.2},        // zoomed inside one increment: a round step instead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " on " << c.pixels);
    const AxisTicks t = ChooseTicks(c.min, c.max, c.pixels, 10, c.increment, Width);
    EXPECT_NEAR(t.Step, c.step, c.step * 1e-9);
    ASSERT_GE(t.Values.size(), 2u);
    std::set<std::string> texts;
    double widest = 0;
    for (double v : t.Values) {
      EXPECT_GE(v, c.min - 1e-9);
      EXPECT_LE(v, c.max + 1e-9);
      // Every tick is a round multiple of its step.
      EXPECT_NEAR(v / t.Step, std::round(v / t.Step), 1e-6);
      texts.insert(TickText(v, t.Decimals));
      widest = std::max(widest, Width(v, t.Decimals));
    }
    EXPECT_EQ(texts.size(), t.Values.size()) << "two ticks read alike";
    EXPECT_GE(t.Step * c.pixels / (c.max - c.min), widest * 1.1) << "labels crowd each other";
  }
  // The designed burst scale: round hundreds or less, starting at 0 and ending at 200.
  const AxisTicks burst = ChooseTicks(0, 200, 600, 10, 0, Width);
  EXPECT_EQ(burst.Values.front(), 0);
  EXPECT_EQ(burst.Values.back(), 200);
  EXPECT_EQ(burst.Decimals, 0);
  const AxisTicks zoomed = ChooseTicks(0.02, 0.08, 600, 10, 0, Width);
  EXPECT_GE(zoomed.Decimals, 2);
  // A vertical axis measures the text height, the same for every label.
  const AxisTicks left = ChooseTicks(0, 50, 120, 2, 5, [](double, int) { return 16.0; });
  EXPECT_EQ(left.Step, 25);
  EXPECT_EQ(left.Values, (std::vector<double>{0, 25, 50}));
  // Nothing to scale: one tick at the increment or at whole units.
  EXPECT_EQ(ChooseTicks(3, 3, 600, 10, 0, Width).Step, 1);
  EXPECT_EQ(ChooseTicks(0, 10, 0, 10, 5, Width).Step, 5);
}

TEST(ChartAxis, TheSpeedScaleAlwaysShowsItsTop) {
  const auto height = [](double, int) { return 13.0; };
  const struct {
    double max;
    std::vector<double> labelled;
  } cases[] = {
      {50, {0, 10, 20, 30, 40, 50}},           // the designed axis ends on a tick
      {1205, {0, 250, 500, 750, 1000, 1205}},  // peak 1,204.7 MB/s: the top joins the ticks
      {1010, {0, 250, 500, 750, 1010}},        // ...and pushes out a tick too close to it
      {5, {0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    const AxisTicks t = ChooseTicks(0, c.max, 135, 2, 5, height);
    EXPECT_EQ(ValuesWithEnd(t, 0, c.max, 135, 2, height), c.labelled);
  }
}

TEST(ChartAxis, TickTextsGroupThousandsAndRoundHalvesAway) {
  const struct {
    double value;
    int decimals;
    const char* point;
    const char* group;
    const char* text;
  } cases[] = {
      {1234.5, 1, ".", ",", "1,234.5"},
      {1500, 0, ".", ",", "1,500"},
      {-1500, 0, ".", ",", "-1,500"},
      {1e6, 0, ",", ".", "1.000.000"},
      {0.25, 2, ".", ",", "0.25"},
      {2.5, 0, ".", ",", "3"},
      {-0.04, 1, ".", ",", "0.0"},
      {0.05, 2, ",", "\u00a0", "0,05"},
      {123456.78, 2, ",", "\u00a0", "123\u00a0456,78"},
      {999, 0, ".", ",", "999"},
  };
  for (const auto& c : cases) EXPECT_EQ(TickText(c.value, c.decimals, c.point, c.group), c.text);
}

}  // namespace
}  // namespace rm::forms
