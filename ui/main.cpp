// rotamark: the desktop program.
#include <QApplication>

#include "disk/disk_access.h"
#include "ui/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The QApplication must exist before RunProgram builds any window or message box.
  return rm::ui::RunProgram(rm::disk::MakeSystemDiskPlatform());
}
