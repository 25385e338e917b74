#!/usr/bin/env bash
# rotamark.exe as a user meets it, under Wine on a private X display with a small window manager:
# two image files are the machine's physical drives 6 and 7; the main window appears with its
# caption, the drive list picks drive 7, Enter runs the test, the results window fills and rotamark.log is
# written, Alt+O ("&Ok") returns to the main window, Alt+F4 closes it and the program ends with 0.
#
#   rotamark_e2e.sh ROTAMARK_EXE [PICTURES_DIR]
#
# Needs WINEPREFIX (scripts/wine-env makes one). With PICTURES_DIR, both windows are saved there as
# main-window-win32.png and results-window-win32.png.
set -euo pipefail
exe=$(realpath "$1")
source "$(dirname "$0")/x_display.sh"
pictures=${2:-}
: "${WINEPREFIX:?run inside a Wine prefix (source scripts/wine-env)}"

work=$(mktemp -d "${TMPDIR:-/tmp}/rotamark-e2e.XXXXXX")
links=()
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for l in "${links[@]}"; do rm -f "$l"; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  # What the screen showed, for the one who reads the failure.
  [[ -n $pictures && -n ${DISPLAY:-} ]] && import -window root "$pictures/failure-win32.png" || true
  exit 1
}

start_display

# Two drives, so picking one takes a key press.
for n in 6 7; do
  truncate -s 64M "$work/disk$n.img"
  ln -sfn "$work/disk$n.img" "$WINEPREFIX/dosdevices/physicaldrive$n"
  links+=("$WINEPREFIX/dosdevices/physicaldrive$n")
done

wait_blind_desktop
mkdir "$work/run"
(cd "$work/run" && exec wine "$exe") >"$work/out" 2>&1 &
program=$!
pids+=($program)

main=$(wait_window '^Rotamark version 2\.70$' 90) || fail "no main window with the caption"
sleep 1
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
# A click opens the drive list (at 8,23, 264 x 21), Down and Enter pick the second drive, Enter
# presses Run Test, the window's default button.
xdotool mousemove --window "$main" 140 33 click 1
sleep 1
xdotool key --delay 300 Down Return
sleep 1
xdotool key Return

results=$(wait_window '^Rotamark version 2\.70 - PhysicalDrive7 0\.1gb$' 60) ||
  fail "no results window for PhysicalDrive7"
log="$work/run/rotamark.log"
for _ in $(seq 600); do
  [[ -f $log ]] && grep -q 'Average read' "$log" 2>/dev/null && break
  sleep 0.2
done
grep -q $'^Drive: PhysicalDrive7 0\\.1gb\r$' "$log" || fail "rotamark.log does not name the drive"
if grep -q $'[^\r]$' "$log"; then fail "rotamark.log has a line not ended by CRLF"; fi
sleep 2  # the results window is drawn when the run returns
[[ -n $pictures ]] && import -window "$results" "$pictures/results-window-win32.png"

xdotool windowactivate --sync "$results" >/dev/null 2>&1 || true
xdotool key alt+o
main=$(wait_window '^Rotamark version 2\.70$' 20) || fail "Ok did not return to the main window"
sleep 1
[[ -n $pictures ]] && import -window "$main" "$pictures/main-window-win32.png"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key alt+F4

code=0
wait_exit "$program" || code=$?
[[ $code -eq 0 ]] || fail "exit code $code: $(cat "$work/out")"
echo "rotamark.exe: main window, run on PhysicalDrive7, results, Ok, exit 0"
