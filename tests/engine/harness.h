#pragma once
// A benchmark run on a simulated drive and clock, with a host that records boxes and delivers
// scripted clicks at pumps, and the results log in a private directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/fixtures/simdrive/sim_drive.h"

namespace rm::engine::testing {

class RecordingHost final : public forms::Host {
 public:
  void Pump() override {
    ++pumps;
    if (on_pump) on_pump();
  }
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType type,
                                 forms::DialogButtons) override {
    boxes.emplace_back(text);
    types.push_back(type);
    return forms::DialogResult::Ok;
  }
  int pumps = 0;
  std::function<void()> on_pump;
  std::vector<std::string> boxes;
  std::vector<forms::DialogType> types;
};

// A new, empty folder of this process in the temporary directory.
inline std::string MakeTempDir() {
  static int made = 0;
  const auto base = std::filesystem::temp_directory_path();
  while (true) {
    const auto dir =
        base / ("rm_engine_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
    if (std::filesystem::create_directory(dir)) return dir.string();
  }
}

class SimRun {
 public:
  explicit SimRun(std::vector<disk::DriveEntry> drives, int64_t frequency = 1'000'000'000,
                  bool win9x = false)
      : clock(frequency) {
    auto owned = std::make_unique<fixtures::SimDrivePlatform>(clock);
    drive = owned.get();
    drive->Drives = std::move(drives);
    drive->Win9x = win9x;
    disk = std::make_unique<disk::DiskAccess>(std::move(owned));
    disk->InitDiskAccess();
    disk->EnumerateDrives(true, "02A");
    fm = std::make_unique<forms::Tfm>(*disk, host);
    fm->FormCreate();
    fm->Visible = true;
    idle = std::make_unique<fixtures::SimIdleCounter>(clock, *drive, 1.0);
    dir = MakeTempDir();
    log_path = (std::filesystem::path(dir) / "rotamark.log").string();
  }
  ~SimRun() {
    engine.reset();
    std::filesystem::remove_all(dir);
  }

  // Builds the engine (after the test has set the idle counter) and presses Run Test.
  forms::RunOutcome Run() {
    if (!engine) {
      engine = std::make_unique<Engine>(*fm, fg, clock, *idle, log_path);
      engine->Attach();
    }
    return fm->Button2Click();
  }
  const RunState& State() const { return engine->State(); }

  // The log split at CRLF; a stray lone LF or CR fails the test.
  std::vector<std::string> LogLines() const {
    std::ifstream in(log_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "last line not ended by CRLF";
      if (end == std::string::npos) break;
      const std::string line = text.substr(pos, end - pos);
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      lines.push_back(line);
      pos = end + 2;
    }
    return lines;
  }

  platform::SimClock clock;
  fixtures::SimDrivePlatform* drive = nullptr;
  std::unique_ptr<disk::DiskAccess> disk;
  RecordingHost host;
  std::unique_ptr<forms::Tfm> fm;
  forms::Tfg fg;
  std::unique_ptr<fixtures::SimIdleCounter> idle;
  std::unique_ptr<Engine> engine;
  std::string dir;
  std::string log_path;
};

}  // namespace rm::engine::testing
