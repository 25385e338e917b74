#!/usr/bin/env bash
# scripts/run killed outright (SIGKILL to it and the benchmark it runs) leaves neither its loop
# device nor its scratch image behind. Needs root (exit 77: skipped).
set -euo pipefail
[[ $(id -u) -eq 0 ]] || exit 77
repo=$1
cli=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/scratch"
(cd "$tmp" && ROTAMARK_CLI=$cli TMPDIR=$tmp/scratch exec setsid bash "$repo/scripts/run" \
  >"$tmp/out" 2>&1) &
pid=$!
loop=
for _ in $(seq 600); do
  loop=$(grep -o '(Read/Write) loop[0-9]*' "$tmp/out" | head -1 | cut -d' ' -f2 || true)
  [[ -n $loop ]] && break
  sleep 0.1
done
[[ -n $loop ]] || { echo "the run never showed its drive:"; cat "$tmp/out"; kill -9 -- -"$pid"; exit 1; }
kill -9 -- -"$pid"
wait "$pid" 2>/dev/null || true
for _ in $(seq 100); do
  [[ -e /sys/block/$loop/loop/backing_file ]] || break
  sleep 0.1
done
status=0
if [[ -e /sys/block/$loop/loop/backing_file ]]; then
  echo "$loop is still attached to $(cat /sys/block/$loop/loop/backing_file)"
  losetup -d "/dev/$loop" || true
  status=1
fi
if [[ -n $(ls -A "$tmp/scratch") ]]; then
  echo "left behind: $(ls -A "$tmp/scratch")"
  status=1
fi
exit $status
