#!/usr/bin/env bash
# rotamark.exe's results beyond the designed window, under Wine on a private X display: an image
# file is the machine's physical drive 5; two runs on it are each saved to the history in the
# prefix's %LOCALAPPDATA%\Rotamark\runs; after the second, Ctrl+R draws the first as a faint dashed
# series in the speed chart (its colour appears in the window, and not before), the context menu
# (Shift+F10) removes it, Ctrl+Shift+R draws a run chosen in the open dialog and refuses a file
# that is no run document with a message, Ctrl+C puts the summary on the clipboard, Ctrl+S
# writes the window's picture and the run's JSON beside it through the save dialog, a save whose
# JSON path is a folder is refused with a message, writing nothing, and a third run with a file
# where the history folder should be is said in a message box, and the program goes on and ends
# normally.
#
#   rotamark_results_e2e.sh ROTAMARK_EXE [PICTURES_DIR]
#
# Needs WINEPREFIX (scripts/wine-env makes one). With PICTURES_DIR, the results window with the
# comparison is saved there as results-compare-win32.png.
set -euo pipefail
exe=$(realpath "$1")
source "$(dirname "$0")/x_display.sh"
pictures=${2:-}
: "${WINEPREFIX:?run inside a Wine prefix (source scripts/wine-env)}"

work=$(mktemp -d "${TMPDIR:-/tmp}/rotamark-results.XXXXXX")
drive_link="$WINEPREFIX/dosdevices/physicaldrive5"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -f "$drive_link"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [[ -s $work/out ]] && tail -20 "$work/out" >&2
  [[ -n $pictures && -n ${DISPLAY:-} ]] && import -window root "$pictures/failure-results-win32.png" || true
  exit 1
}

# Pixels of colour RRGGBB in a BMP file (24 or 32 bits per pixel).
count_colour() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
want = bytes.fromhex(sys.argv[2])[::-1]  # BMP keeps blue, green, red
off, = struct.unpack_from("<I", data, 10)
w, h, _, bpp = struct.unpack_from("<iiHH", data, 18)
step = bpp // 8
row = (w * step + 3) & ~3
n = 0
for y in range(abs(h)):
    line = data[off + y * row: off + y * row + w * step]
    n += sum(1 for x in range(w) if line[x * step: x * step + 3] == want)
print(n)
PY
}


start_display

# The history folder is the prefix's %LOCALAPPDATA%\Rotamark\runs; runs of drive 5 are this test's.
# (Wine names the user's profile after the Unix user. No Wine program runs before rotamark.exe: one
# started here would hold the prefix's desktop, and the program's windows would never show.)
runs="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Rotamark/runs"
find "$runs" -maxdepth 1 -iname '*-PhysicalDrive5*.json' -delete 2>/dev/null || true
saved_runs() { find "$runs" -maxdepth 1 -iname '*-PhysicalDrive5*.json' 2>/dev/null | wc -l; }
saved_at_least() { [[ $(saved_runs) -ge $1 ]]; }

truncate -s 64M "$work/disk5.img"
ln -sfn "$work/disk5.img" "$drive_link"

wait_for() {  # seconds, command... : until the command succeeds
  local s=$1
  shift
  for _ in $(seq $((s * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}

wait_blind_desktop

mkdir "$work/run"
(cd "$work/run" && exec wine "$exe") >"$work/out" 2>&1 &
program=$!
pids+=($program)

caption='^Rotamark version 2\.70$'
results_caption='^Rotamark version 2\.70 - PhysicalDrive5 0\.1gb$'
run_once() {  # n: presses Run Test and waits for the n-th saved run
  local main
  main=$(wait_window "$caption" 90) || fail "no main window"
  sleep 1
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  xdotool key Return
  results=$(wait_window "$results_caption" 60) || fail "no results window for PhysicalDrive5"
  wait_for 240 saved_at_least "$1" || fail "run $1 was not saved in $runs"
  sleep 2  # the window is drawn once the run has returned
}

run_once 1
[[ $(saved_runs) -eq 1 ]] || fail "the first run was saved $(saved_runs) times"
first=$(find "$runs" -maxdepth 1 -iname '*-PhysicalDrive5*.json')
python3 -m json.tool "$first" >/dev/null || fail "the saved run is no JSON"
grep -q '"outcome": *"completed"' "$first" || fail "the saved run did not complete"
xdotool windowactivate --sync "$results" >/dev/null 2>&1 || true
xdotool key alt+o
run_once 2

in_dialog() {  # keys, dialog title, Windows path typed into the dialog
  xdotool key "$1"
  local dialog
  dialog=$(wait_window "^$2\$" 30) || fail "$1 opened no dialog \"$2\""
  sleep 1
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  xdotool key ctrl+a
  xdotool type --delay 20 "$3"
  xdotool key Return
}
save_as() { in_dialog ctrl+s 'Save results' "$1"; }
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
winwork=$(windows_path "$work")
refused() {  # what: a message box says it, Enter closes it
  local box
  box=$(wait_window '^Rotamark$' 30) || fail "$1 was not refused with a message"
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key Return
  sleep 1
}
shown() {  # picture file -> pixels of the earlier run
  import -window "$results" "BMP3:$1"
  count_colour "$1" $earlier
}

earlier=f09696  # the earlier run's read speeds
xdotool windowactivate --sync "$results" >/dev/null 2>&1 || true
import -window "$results" "BMP3:$work/before.bmp"
[[ $(count_colour "$work/before.bmp" $earlier) -eq 0 ]] || fail "the earlier run is drawn before Ctrl+R"
xdotool key ctrl+r
sleep 2
import -window "$results" "BMP3:$work/after.bmp"
drawn=$(count_colour "$work/after.bmp" $earlier)
[[ $drawn -gt 100 ]] || fail "Ctrl+R drew $drawn pixels of the earlier run"
[[ -n $pictures ]] && import -window "$results" "$pictures/results-compare-win32.png"

# The context menu (Shift+F10) removes the comparison; Ctrl+Shift+R draws a run chosen from a file,
# and refuses a file that is not a run document.
xdotool key shift+F10
sleep 1
xdotool key m
sleep 2
[[ $(shown "$work/removed.bmp") -eq 0 ]] || fail "the context menu did not remove the comparison"
echo '{"zones": "none"}' >"$work/foreign.json"
in_dialog ctrl+shift+r 'Compare with a saved run' "$winwork\\foreign.json"
refused "a file that is no run document"
# The dialog opens in the history folder: the file's name is enough.
in_dialog ctrl+shift+r 'Compare with a saved run' "$(basename "$first")"
sleep 2
[[ $(shown "$work/chosen.bmp") -gt 100 ]] || fail "Ctrl+Shift+R did not draw the chosen run"

xdotool key ctrl+c
wait_for 10 sh -c 'xclip -o -selection clipboard 2>/dev/null | grep -q "^Access time: "' ||
  fail "Ctrl+C did not copy the summary"
xclip -o -selection clipboard | grep -q "^Rotamark version 2\.70 - PhysicalDrive5 0\.1gb" ||
  fail "the copied summary does not start with the window's caption"


# A JSON path that is a folder: refused before anything is written. (Wine shows a symbolic link
# as the file it points to, so the link refusals are tested on Linux and on the simulations.)
mkdir "$work/taken.json"
save_as "$winwork\\taken.bmp"
refused "a save beside a folder"
[[ ! -e $work/taken.bmp ]] || fail "a refused save wrote the picture"

save_as "$winwork\\shot.bmp"
wait_for 30 test -s "$work/shot.json" || fail "Ctrl+S wrote no JSON beside the picture"
[[ $(head -c 2 "$work/shot.bmp") == BM ]] || fail "the picture is no BMP"
[[ $(count_colour "$work/shot.bmp" $earlier) -gt 100 ]] || fail "the picture lacks the comparison"
python3 - "$work/shot.bmp" "$work/shot.json" <<'PY' || fail "the picture or the JSON is not the run's"
import json, struct, sys
w, h = struct.unpack_from("<ii", open(sys.argv[1], "rb").read(), 18)
assert (w, h) == (632, 362), (w, h)  # the results window's client area
doc = json.load(open(sys.argv[2]))
assert doc["drive"]["path"].lower() == "\\\\.\\physicaldrive5", doc["drive"]
assert len(doc["zones"]) > 0 and all("read_mbs" in z for z in doc["zones"]), doc["zones"][:2]
PY

# A file where the history folder should be: the third run is not kept, and the program says so
# in a message box and goes on.
mv "$runs" "$work/runs.kept"
: >"$runs"
xdotool windowactivate --sync "$results" >/dev/null 2>&1 || true
xdotool key alt+o
main=$(wait_window "$caption" 20) || fail "Ok did not return to the main window"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key Return
box=$(wait_window '^Rotamark$' 240) || fail "a run the history could not keep was not said"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key Return
rm "$runs"
mv "$work/runs.kept" "$runs"
[[ $(saved_runs) -eq 2 ]] || fail "the history holds $(saved_runs) runs of the drive, not 2"
sleep 1

xdotool windowactivate --sync "$results" >/dev/null 2>&1 || true
xdotool key alt+o
main=$(wait_window "$caption" 20) || fail "Ok did not return to the main window"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key alt+F4
code=0
wait_exit "$program" || code=$?
[[ $code -eq 0 ]] || fail "exit code $code: $(cat "$work/out")"
echo "rotamark.exe: two runs saved, Ctrl+R drew the earlier one ($drawn pixels), Ctrl+C, Ctrl+S"
