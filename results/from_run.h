#pragma once
// The run document of a run that has just ended, from the engine's figures (never from what the
// windows show), for the front ends to save, print or export.
#include <string>

#include "disk/disk_access.h"
#include "engine/engine.h"
#include "results/run_document.h"

namespace rm::results {

struct RunOptions {
  bool write = false;  // the write test ran or was asked for and allowed
  bool size_check = false;
  bool osc = false;
  int osc_passes = 0;  // 0 with osc: until cancelled
};

// The identity of entry k of the drive table, benchmarked at `path`.
DriveIdentity IdentityOf(const disk::DiskAccess& disk, int32_t k, std::string path);

// The document of the run whose figures `s` holds. Every zone of the plan, with its last measured
// speeds (a zone no sweep measured has none); the access distribution when all access reads
// succeeded; every sweep's speeds in `passes` (written for oscilloscope runs).
RunDocument FromRun(const engine::RunState& s, DriveIdentity drive, const RunOptions& options,
                    std::string outcome, std::string log_path, RunContext context);

}  // namespace rm::results
