#pragma once
// The benchmark engine: one BenchmarkRun on the selected drive of the drive table, drawn into the
// window model and written to rotamark.log.
//
// How a host uses it:
//    disk::DiskAccess disk(disk::MakeSystemDiskPlatform());   // InitDiskAccess, EnumerateDrives
//    forms::Tfm fm(disk, host);  forms::Tfg fg;  fm.FormCreate();
//    auto idle = engine::MakeIdleCounter();                   // the processor-load counter
//    engine::Engine engine(fm, fg, platform::SystemClock(), *idle);
//    engine.Attach();                                         // fm.RunHandler -> BenchmarkRun
//    ... fm.Button2Click() returns a forms::RunOutcome; EndProgram means: end the program now.
//
// The run executes on the calling thread and does not return until it is over (with the
// oscilloscope option: until the user cancels). It calls host.Pump() only between timed
// intervals; that is where views catch up with the model and where fg.Button1Click() (Cancel)
// may run. Every wait goes through the Clock, so a simulated clock makes a run instant.
// Observers (engine/run_events.h) hear what happens while the run measures; after the run,
// State() holds every figure a front end prints.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/run_events.h"
#include "forms/forms.h"
#include "platform/clock.h"

namespace rm::engine {

// The first zone of every sweep transfers its untimed block again and again before its timed
// interval (the other zones transfer it once): at least kFirstZoneUntimedBlocks times and until
// kFirstZoneWarmUpMicroseconds have passed, at most kFirstZoneMaxUntimedBlocks times, and no more
// once one fails. After the pause before a sweep the processors and the I/O path are asleep: one
// block left the first zone of a RAM-backed loop device at 0.74 of the others, eight at 0.86, a
// millisecond of blocks at 0.97 (bench/first_zone); the 5 ms leave room for a machine slower to
// wake. It is the same block each time, so no other sectors are read or written, and a drive whose
// eight blocks take longer than 5 ms transfers no more than eight.
inline constexpr int kFirstZoneUntimedBlocks = 8;
inline constexpr int64_t kFirstZoneWarmUpMicroseconds = 5'000;
inline constexpr int kFirstZoneMaxUntimedBlocks = 1'024;

// The idle-priority counter that measures what the sequential transfers cost the processor.
// Count() advances only while processors have nothing else to do.
class IdleCounter {
 public:
  virtual ~IdleCounter() = default;
  // Zeroes the count and starts counting; first waits for the counting of an earlier run to end.
  virtual void Start() = 0;
  // The count so far (never a half-updated value).
  virtual uint64_t Count() = 0;
  // Asks the counting to stop and returns without waiting.
  virtual void Stop() = 0;
};

// The counter a run uses on this machine: the processors' idle time as the kernel counts it,
// summed over all processors, or where the system does not tell it an idle-priority counting
// thread (engine/idle_counter.h).
std::unique_ptr<IdleCounter> MakeIdleCounter();

class Engine {
 public:
  // fm and fg are the two windows (fm also gives the drive table and the host); log_path is
  // where the results log is written ("rotamark.log" in the current directory).
  Engine(forms::Tfm& fm, forms::Tfg& fg, platform::Clock& clock, IdleCounter& idle,
         std::string log_path = "rotamark.log");
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Installs BenchmarkRun as fm's Run Test function.
  void Attach();

  // One whole run on the selected drive with the options of fm's check boxes.
  forms::RunOutcome BenchmarkRun();

  // Observers hear the events of every later run, in the order they were added; each must
  // outlive the runs it observes (or be removed first).
  void AddObserver(RunObserver& observer);
  void RemoveObserver(RunObserver& observer);

  const RunState& State() const { return state_; }

  // Whether each sweep keeps the thread on the processor it starts on (the default). Off only to
  // measure what pinning is worth (bench/placement).
  void PinSweeps(bool pin);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RunState state_;
};

}  // namespace rm::engine
