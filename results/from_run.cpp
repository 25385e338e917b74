/*
 * Builds the document of a finished run. IdentityOf copies entry k of the drive table together
 * with whether MayWrite allows writing there; FromRun copies the options and the engine's
 * RunState, converts access samples from timer ticks to milliseconds and takes zones only once at
 * least one sweep pass exists.
 */
#include "results/from_run.h"

namespace rm::results {

DriveIdentity IdentityOf(const disk::DiskAccess& disk, int32_t k, std::string path) {
  // k must index an existing entry of DriveTable.
  const disk::DriveEntry& e = disk.DriveTable[static_cast<size_t>(k)];
  DriveIdentity d;
  d.path = std::move(path);
  d.name = e.DisplayName;
  d.sector_count = e.SectorCount;
  d.sector_size = e.BytesPerSector;
  d.partition_info = e.PartitionInfo;
  d.removable = e.Removable;
  d.writable = disk.MayWrite(k);
  d.model = e.Identity.Model;
  d.serial = e.Identity.Serial;
  d.connection = e.Identity.Connection;
  d.rotational = e.Identity.Rotational;
  return d;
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

  // The access time needs only AccessMeasured; the distribution also needs Access.Measured.
  if (s.AccessMeasured) doc.access_time_ms = s.AccessTime;
  if (s.AccessMeasured && s.Access.Measured) {
    AccessDistribution a;
    // Positions and AccessTicks are read from 1 to kPositions inclusive, so slot 0 is not used.
    // Ticks become ms as ticks / Frequency * 1000: 85000 ticks at 10000000 Hz give 8.5 ms.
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
  doc.burst_mbs = s.BurstShownMBs;
  doc.burst_measured_mbs = s.BurstMeasuredMBs;
  if (s.CpuMeasured) doc.cpu_percent = s.CpuUtilization;
  doc.span = s.Span;
  doc.zone_sectors = s.ZoneSectors;
  doc.block_sectors = s.BlockSectors;
  doc.reps = s.Reps;
  // Every zone of the plan once the sweeps began: a cancel lowers ZoneCount to the zones of the
  // sweep it stopped, but the zones after it keep what earlier sweeps measured.
  if (!s.Passes.empty()) {
    for (size_t i = 0; i < s.Zones.size(); ++i) {
      const engine::ZoneFigures& f = s.Zones[i];
      Zone z;
      z.index = static_cast<int>(i + 1);
      z.start_sector = f.StartSector;
      z.position = f.Position;
      z.read_mbs = f.ReadMBs;
      z.write_mbs = f.WriteMBs;
      doc.zones.push_back(std::move(z));
    }
  }
  // One entry per sweep, with its read and write speeds.
  for (const engine::PassFigures& p : s.Passes) doc.passes.push_back({p.ReadMBs, p.WriteMBs});
  // An empty cause means the run did not fail, and the document then keeps no error.
  if (!s.FailureCause.empty()) doc.error = s.FailureCause;
  doc.write_refused = s.WriteRefusal;
  return doc;
}

}  // namespace rm::results
