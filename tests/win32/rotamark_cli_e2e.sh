#!/usr/bin/env bash
# rotamark-cli.exe under Wine, run as a user runs it, inside with_drives.sh (image files linked as
# physical drives 0 and 2):
# - --help gives Windows examples (device paths, the history folder), none of Linux;
# - --list numbers the two drives with their device paths;
# - a read test of list number 2 and one of an image file given by its path (with --json) run to
#   completion with exit status 0, print the results and write rotamark.log in CRLF lines that name
#   the drive; the JSON document is valid and names it too;
# - Ctrl-C during an oscilloscope run (SIGINT, which Wine turns into the console's CTRL_C_EVENT)
#   is acknowledged at once, the run ends as cancelled and the program with 0;
# - a list number with no drive ends with 2 before anything is read.
#
#   with_drives.sh bash rotamark_cli_e2e.sh WINE ROTAMARK_CLI_EXE
set -euo pipefail
wine=$1
exe=$(realpath "$2")
: "${ROTAMARK_DRIVE_DIR:?run inside with_drives.sh}"

work=$(mktemp -d "${TMPDIR:-/tmp}/rotamark-cli-e2e.XXXXXX")
program=
cleanup() {
  [[ -n $program ]] && kill "$program" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/run/out "$work"/run/err; do [[ -f $f ]] && { echo "--- $f"; cat "$f"; } >&2; done
  exit 1
}

truncate -s 64M "$ROTAMARK_DRIVE_DIR/drive0.img"
truncate -s 96M "$ROTAMARK_DRIVE_DIR/drive2.img"
mkdir "$work/run"
truncate -s 128M "$work/run/disk.img"
cd "$work/run"

# Runs the program in the run folder; its exit status in $code.
cli() {
  code=0
  "$wine" "$exe" "$@" >out 2>err </dev/null || code=$?
}
# rotamark.log: every line ended by CRLF, the drive named.
check_log() {
  [[ -f rotamark.log ]] || fail "no rotamark.log"
  grep -q $'^Drive: '"$1"$'\r$' rotamark.log || fail "rotamark.log does not name $1"
  if grep -q $'[^\r]$' rotamark.log; then fail "rotamark.log has a line not ended by CRLF"; fi
  grep -q $'^Average read' rotamark.log || fail "rotamark.log has no read results"
  rm rotamark.log
}

cli --help
[[ $code -eq 0 ]] || fail "--help: exit status $code"
grep -qF '\\.\PhysicalDrive1' out || fail "--help: no Windows device path"
grep -qF '%LOCALAPPDATA%\Rotamark\runs' out || fail "--help: no Windows history folder"
if grep -qE 'sudo|/dev/|XDG_DATA_HOME' out; then fail "--help: Linux examples"; fi

cli --list
[[ $code -eq 0 ]] || fail "--list: exit status $code"
grep -q '^1  .*PhysicalDrive0 0\.1gb  \\\\\.\\PHYSICALDRIVE0' out || fail "--list: no drive 1"
grep -q '^2  .*PhysicalDrive2 0\.1gb  \\\\\.\\PHYSICALDRIVE2' out || fail "--list: no drive 2"
[[ $(grep -c . out) -eq 2 ]] || fail "--list: not two drives"

cli 2
[[ $code -eq 0 ]] || fail "drive 2: exit status $code"
grep -q '^Completed in ' out || fail "drive 2: no closing line"
grep -q '^Read speed - maximum' out || fail "drive 2: no results"
check_log 'PhysicalDrive2 0\.1gb'

cli disk.img --json result.json
[[ $code -eq 0 ]] || fail "disk.img: exit status $code"
grep -q '^Completed in ' out || fail "disk.img: no closing line"
check_log 'disk\.img 0\.1gb'
python3 - result.json <<'EOF' || fail "result.json is not the run's JSON document"
import json, sys
doc = json.load(open(sys.argv[1]))
text = json.dumps(doc)
assert "disk.img" in text, "drive not named"
EOF

# Ctrl-C: the program runs in the background and gets SIGINT once it has measured a zone.
"$wine" "$exe" disk.img --osc >out 2>err </dev/null &
program=$!
for _ in $(seq 300); do
  grep -q '^Read zone' out 2>/dev/null && break
  kill -0 "$program" 2>/dev/null || fail "the oscilloscope run ended by itself"
  sleep 0.2
done
grep -q '^Read zone' out || fail "the oscilloscope run measured no zone"
kill -INT "$program"
code=
for _ in $(seq 300); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program" && code=0 || code=$?
    break
  fi
  sleep 0.2
done
program_done=$program
program=
[[ -n $code ]] || { kill "$program_done" 2>/dev/null; fail "Ctrl-C did not end the run"; }
[[ $code -eq 0 ]] || fail "Ctrl-C: exit status $code"
grep -q '^Cancelling' err || fail "Ctrl-C was not acknowledged"
grep -q '^Cancelled after ' out || fail "Ctrl-C: the run did not end as cancelled"
rm -f rotamark.log

cli 3
[[ $code -eq 2 ]] || fail "drive 3: exit status $code, not 2"
grep -q '^No such drive: 3' err || fail "drive 3: no reason given"
[[ ! -f rotamark.log ]] || fail "drive 3: rotamark.log written"

echo "rotamark-cli.exe: --list, runs on drive 2 and on an image file, Ctrl-C, no such drive"
