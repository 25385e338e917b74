#include "results/from_run.h"

#include "wingen/wingen.h"

namespace rm::results {

namespace {

// The last speed any sweep measured for the zone (index from 0).
std::optional<double> LastSpeed(const engine::SweepPasses& passes, size_t zone) {
  for (auto it = passes.Speeds.rbegin(); it != passes.Speeds.rend(); ++it)
    if (zone < it->size() && (*it)[zone]) return (*it)[zone];
  return std::nullopt;
}

}  // namespace

DriveIdentity IdentityOf(const disk::DiskAccess& disk, int32_t k, std::string path) {
  const disk::DriveEntry& e = disk.DriveTable[static_cast<size_t>(k)];
  DriveIdentity d;
  d.path = std::move(path);
  d.name = e.DisplayName;
  d.sector_count = e.SectorCount;
  d.sector_size = e.BytesPerSector;
  d.partition_info = e.PartitionInfo;
  d.removable = e.Removable;
  d.writable = disk.MayWrite(k);
  return d;
}

std::string ZonePosition(const engine::RunState& s, int32_t zone, int32_t bytes_per_sector) {
  if (s.UnitDivisor <= 0) return {};
  const int64_t first = (zone - 1) * s.ZoneSectors;
  return wingen::RealToText(1, static_cast<double>(first) / s.UnitDivisor * bytes_per_sector) +
         s.UnitSuffix;
}

RunDocument FromRun(const engine::RunState& s, DriveIdentity drive, const RunOptions& options,
                    std::string outcome, std::string log_path, RunContext context) {
  RunDocument doc;
  doc.version = ROTAMARK_VERSION;
  doc.context = std::move(context);
  doc.drive = std::move(drive);
  doc.write = options.write;
  doc.size_check = options.size_check;
  doc.osc = options.osc;
  doc.osc_passes = options.osc_passes;
  doc.outcome = std::move(outcome);
  doc.log_path = std::move(log_path);

  if (s.Access.Measured) {
    doc.access_time_ms = s.AccessTime;
    AccessDistribution a;
    for (size_t k = 1; k <= engine::kPositions; ++k) {
      a.samples.push_back({s.Positions[k], static_cast<double>(s.AccessTicks[k]) /
                                               static_cast<double>(s.Frequency) * 1000.0});
    }
    a.min_ms = s.Access.MinMs;
    a.median_ms = s.Access.MedianMs;
    a.p90_ms = s.Access.P90Ms;
    a.p99_ms = s.Access.P99Ms;
    a.max_ms = s.Access.MaxMs;
    doc.access = std::move(a);
  }
  // The sweeps begin only when the access and burst tests both succeeded.
  const bool tests_passed = !s.ReadPasses.Speeds.empty();
  if (tests_passed) {
    doc.burst_mbs = s.BurstRate / 1000;
    if (s.MinBurstTicks > 0 && s.MinBurstTicks < s.Frequency)
      doc.burst_measured_mbs =
          s.MaxTransfer /
          (static_cast<double>(s.MinBurstTicks) / static_cast<double>(s.Frequency)) / 1e6;
  }
  if (s.CpuMeasured) doc.cpu_percent = s.CpuUtilization;
  doc.span = s.Span;
  doc.zone_sectors = s.ZoneSectors;
  doc.block_sectors = s.BlockSectors;
  doc.reps = s.Reps;
  if (tests_passed) {
    // Every zone of the plan: a cancel lowers ZoneCount to the zones of the sweep it stopped,
    // but the zones after it keep what earlier sweeps measured (or have no speed).
    const auto planned = static_cast<int32_t>(s.ReadPasses.Speeds.front().size());
    for (int32_t i = 1; i <= planned; ++i) {
      Zone z;
      z.index = i;
      z.start_sector = (i - 1) * s.ZoneSectors;
      z.position = ZonePosition(s, i, doc.drive.sector_size);
      z.read_mbs = LastSpeed(s.ReadPasses, static_cast<size_t>(i - 1));
      z.write_mbs = LastSpeed(s.WritePasses, static_cast<size_t>(i - 1));
      doc.zones.push_back(std::move(z));
    }
  }
  for (size_t p = 0; p < s.ReadPasses.Speeds.size(); ++p) {
    Pass pass;
    pass.read_mbs = s.ReadPasses.Speeds[p];
    if (p < s.WritePasses.Speeds.size()) pass.write_mbs = s.WritePasses.Speeds[p];
    doc.passes.push_back(std::move(pass));
  }
  return doc;
}

}  // namespace rm::results
