#pragma once
// The zone table of a run as CSV: one row per zone with its index, start sector, position on the
// drive in bytes and its read and write speeds (MB/s, 1 MB = 10^6 bytes; empty where none was
// measured). The numbers are written exactly as the run document's JSON writes them.
#include <string>

#include "results/run_document.h"

namespace rm::results {

std::string ZoneCsv(const RunDocument& doc);

}  // namespace rm::results
