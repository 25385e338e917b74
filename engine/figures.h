#pragma once
// Figures a run keeps beyond the results window's: the random access reads timed one by one, and
// each zone's lowest and highest speed over the sweeps.
#include <cstdint>
#include <vector>

namespace rm::engine {

// The random access reads' times: min, median, 90th and 99th percentile, max (milliseconds).
struct AccessStats {
  bool Measured = false;  // all reads succeeded
  double MinMs = 0;
  double MedianMs = 0;
  double P90Ms = 0;
  double P99Ms = 0;
  double MaxMs = 0;
};

// The p-th percentile (0..100) of values sorted ascending, by linear interpolation between the
// closest ranks (so the 50th is the median; an even count gives the mean of the middle two).
double Percentile(const std::vector<double>& sorted, double p);

// Statistics of per-read times given in ticks of a counter with `frequency` ticks per second.
AccessStats ComputeAccessStats(const std::vector<int64_t>& ticks, int64_t frequency);

// The lowest and highest speed a zone showed over the sweeps.
struct SpeedBand {
  bool Measured = false;
  double Min = 0;
  double Max = 0;
};

// Widens zone `zone`'s (from 1) band to take in `speed`; the list grows to hold the zone.
void WidenBand(std::vector<SpeedBand>& band, int32_t zone, double speed);

}  // namespace rm::engine
