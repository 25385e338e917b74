#!/usr/bin/env bash
# Runs a Windows program under Wine with four physical drives that a test can fill:
# $WINEPREFIX/dosdevices/physicaldriveN (N = 0 to 3) links to driveN.img in a fresh folder, which
# the program finds as ROTAMARK_DRIVE_FOLDER (a Windows path; ROTAMARK_DRIVE_DIR is the same
# folder for scripts). A drive exists only while the test has made its image. The links and the folder are removed afterwards, also when the program fails.
#
#   with_drives.sh COMMAND...        (e.g. wine some_test.exe)
#
# Needs WINEPREFIX (scripts/wine-env makes one). Tests that link drives must not run at the same
# time in one prefix (ctest: RESOURCE_LOCK wine_physical_drives).
set -euo pipefail
: "${WINEPREFIX:?run inside a Wine prefix (source scripts/wine-env)}"

folder=$(mktemp -d "${TMPDIR:-/tmp}/rotamark-drives.XXXXXX")
links=()
cleanup() {
  for l in "${links[@]}"; do rm -f "$l"; done
  rm -rf "$folder"
}
trap cleanup EXIT
for n in 0 1 2 3; do
  ln -sfn "$folder/drive$n.img" "$WINEPREFIX/dosdevices/physicaldrive$n"
  links+=("$WINEPREFIX/dosdevices/physicaldrive$n")
done

# Wine shows the machine's root folder as drive Z:.
ROTAMARK_DRIVE_DIR=$folder ROTAMARK_DRIVE_FOLDER="Z:${folder//\//\\}" "$@"
