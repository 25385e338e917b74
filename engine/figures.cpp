/*
 * Turns raw per-read tick counts into millisecond statistics and keeps each zone's speed band;
 * ComputeAccessStats sorts its values before calling Percentile, and WidenBand grows the band list
 * as zones arrive.
 */
#include "engine/figures.h"

#include <algorithm>
#include <cmath>

namespace rm::engine {

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // The rank runs from 0 to size-1: for five values at p 90 it is 3.6, giving sorted[3] plus 0.6
  // of the gap to sorted[4]; the min keeps p 100 inside the list.
  const double rank = p / 100.0 * static_cast<double>(sorted.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(rank));
  const size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = rank - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

AccessStats ComputeAccessStats(const std::vector<int64_t>& ticks, int64_t frequency) {
  AccessStats s;
  // An empty list or a non-positive frequency leaves Measured false and every figure zero.
  if (ticks.empty() || frequency <= 0) return s;
  std::vector<double> ms;
  ms.reserve(ticks.size());
  for (int64_t t : ticks)
    ms.push_back(static_cast<double>(t) / static_cast<double>(frequency) * 1000.0);
  std::sort(ms.begin(), ms.end());
  s.Measured = true;
  s.MinMs = ms.front();
  s.MedianMs = Percentile(ms, 50);
  s.P90Ms = Percentile(ms, 90);
  s.P99Ms = Percentile(ms, 99);
  s.MaxMs = ms.back();
  return s;
}

void WidenBand(std::vector<SpeedBand>& band, int32_t zone, double speed) {
  if (zone < 1) return;
  const size_t i = static_cast<size_t>(zone - 1);
  if (band.size() <= i) band.resize(i + 1);
  SpeedBand& b = band[i];
  if (!b.Measured || speed < b.Min) b.Min = speed;
  if (!b.Measured || speed > b.Max) b.Max = speed;
  b.Measured = true;
}

}  // namespace rm::engine
