# Sourced by the Wine tests that show windows (bash). Needs the caller's `pids` array (processes
# to end on exit) and `fail` function.
#
#   start_display      # a private Xvfb with openbox; DISPLAY exported
#   wait_blind_desktop # until the prefix's desktop made without a display has ended
#   wait_window        # a visible window whose name matches, by id
#   wait_exit          # a background program's exit code once it has ended

# Not -displayfd: where Xvfb cannot write its lock file it takes :0 each time, and two tests at
# once would share one screen. A free socket number from a random start.
start_display() {
  local n=$((40 + RANDOM % 50)) i
  for i in $(seq 50); do
    [[ -e /tmp/.X11-unix/X$n ]] || break
    n=$((40 + (n - 39) % 50))
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for i in $(seq 100); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  [[ -S /tmp/.X11-unix/X$n ]] || fail "Xvfb did not start on :$n"
  export DISPLAY=:$n
  openbox >/dev/null 2>&1 &
  pids+=($!)
}

# The prefix's first desktop was made by wineboot without a display; windows made while it lives
# never show, so a program is started once it has ended (a few seconds after its last program).
wait_blind_desktop() {
  local i p n
  for i in $(seq 300); do
    n=0
    for p in $(pgrep -f 'explorer.exe /desktop'); do
      grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$p/environ" 2>/dev/null && n=$((n + 1))
    done
    [[ $n -eq 0 ]] && return 0
    sleep 0.2
  done
  fail "the prefix's desktop without a display did not end"
}

wait_window() {  # name regex, seconds -> window id on stdout
  local id=
  for _ in $(seq $(($2 * 5))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# The exit status of the background program $1 once it has ended (30 s at most, else a failure).
# Called in the shell that started it, so `wait` can collect its status.
wait_exit() {
  for _ in $(seq 150); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      return
    fi
    sleep 0.2
  done
  fail "the program did not end after Alt+F4"
}
