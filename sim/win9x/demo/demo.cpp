// rotamark-win9x-demo: a simulated Windows 95/98 machine with one blank disk per image file.
// The program's driver path, the real driver in the simulated kernel, real transfers on the
// images: it lists the drives the driver reports, or runs the benchmark on one of them with the
// console front end. Anything the driver leaves in the kernel is reported and fails the program.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/console_host.h"
#include "cli/run.h"
#include "disk/disk_access.h"
#include "forms/forms.h"
#include "sim/win9x/sim_win9x_machine.h"

namespace {

using namespace rm;

int Demo(const std::vector<std::string>& images, bool list, int drive, const cli::RunArgs& a) {
  // The hardware key of image i's disk: what names the disk on that system.
  auto key_of = [](size_t i) { return "ROOT\\SIMDISK\\" + std::to_string(i); };
  sim::SimWin9xMachine machine;  // no simulated clock: the times are those of the real transfers
  for (size_t i = 0; i < images.size(); ++i) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(images[i], ec)) {
      std::fprintf(stderr, "Cannot open %s\n", images[i].c_str());
      return cli::kExitRefused;
    }
    sim::DiskSpec spec;
    spec.image = images[i];
    // The Windows 95/98 path gives every fixed disk 512-byte sectors, so the images have them.
    spec.sector_size = 512;
    spec.dev_node = static_cast<uint32_t>(0x100 + i);
    spec.vendor = "ROTAMARK";
    spec.product = "IMAGE ";
    spec.product += std::to_string(i + 1);
    spec.revision = "1.0";
    machine.AddSystemDisk(spec, key_of(i), std::nullopt);
  }

  int result = cli::kExitOk;
  {
    disk::DiskAccess disk(machine.MakeDiskPlatform());
    disk.InitDiskAccess();
    const bool found = disk.EnumerateDrives(true, "02A");
    for (const auto& box : machine.Boxes())
      std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
    // Each image's disk is known by the hardware key it was given above.
    auto image_of = [&](int32_t k) -> std::string {
      const std::string& key = disk.DriveTable[static_cast<size_t>(k)].Path;
      for (size_t i = 0; i < images.size(); ++i)
        if (key == key_of(i)) return images[i];
      return key;
    };
    if (!found) {
      std::fprintf(stderr, "Error opening DRAVIK.VXD.\n");
      result = cli::kExitFailed;
    } else if (list) {
      cli::ConsoleHost host({});
      forms::Tfm fm(disk, host);
      fm.FormCreate();
      for (int32_t k = 1; k <= disk.DriveCount; ++k)
        std::printf("%d  %s  %s\n", k, fm.DriveItemText(k).c_str(), image_of(k).c_str());
    } else if (drive < 1 || drive > disk.DriveCount) {
      std::fprintf(stderr, "No such drive: %d (--list shows the drives)\n", drive);
      result = cli::kExitRefused;
    } else {
      result = cli::RunDrive(disk, drive, image_of(drive), a);
    }
  }
  // The program has ended and closed the driver: Windows has unloaded it.
  const std::string leftovers = machine.Finish();
  if (!leftovers.empty()) {
    std::fprintf(stderr, "Left behind in the simulated kernel:\n%s", leftovers.c_str());
    return cli::kExitFailed;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The Rotamark Windows 95/98 driver path on a simulated machine: each IMAGE file "
      "becomes a blank disk that the sector driver serves.",
      "rotamark-win9x-demo"};
  std::vector<std::string> images;
  bool list = false;
  int drive = 1;
  cli::RunArgs a;
  app.add_option("IMAGE", images, "Image files, one simulated disk each")->required();
  app.add_flag("--list", list, "List the drives the driver reports");
  app.add_option("--drive", drive, "The drive to benchmark, by its list number (default 1)")
      ->type_name("N");
  app.add_flag("--write", a.write, "Also run the write test (overwrites the image)");
  app.add_flag("--yes", a.yes, "Answer Yes to the write test's question");
  app.add_option("--json", a.json, "Write the results as JSON to FILE (- for standard output)")
      ->type_name("FILE");
  cli::ConsoleHost::InstallInterruptHandler();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? cli::kExitOk : cli::kExitRefused;
  }
  return Demo(images, list, drive, a);
}
