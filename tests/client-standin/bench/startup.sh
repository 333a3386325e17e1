#!/bin/sh
# Start-up benchmark of the client under Wine (not a test): the time from
# starting quendara-windows.exe (the test build, stand-in web view) until its
# main window exists, against a minimal Win32 program that creates one
# window; and the client's private bytes one second after its window exists,
# before any page has loaded (no browser opens it). Goals: within 2x of the
# minimal program, at most 30 MB.
#
# Usage: tests/client-standin/bench/startup.sh [windows build folder] [runs]
#   (default build/windows, 7 runs; median of the runs)
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/windows}
runs=${2:-7}
bench="$build/tests/client-standin/bench"
client="$build/tests/client-standin/bin/quendara-windows.exe"
for f in "$bench/client_bench_window_timer.exe" "$bench/client_bench_one_window.exe" "$client"; do
  [ -f "$f" ] || { echo "missing $f (build the windows preset first)" >&2; exit 1; }
done
run="$root/scripts/wine-run"
"$root/scripts/wine-session" start
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/minimal" ; : >"$work/client" ; : >"$work/private" ; : >"$work/working"
i=0
while [ $i -lt "$runs" ]; do
  i=$((i + 1))
  "$run" "$bench/client_bench_window_timer.exe" corventBenchOneWindow 0 "$bench/client_bench_one_window.exe" |
    sed -n 's/^window_ms=\([0-9.]*\).*/\1/p' >>"$work/minimal"
  mkdir -p "$work/local$i"
  out=$(CORVENT_BENCH_LOCALAPPDATA="Z:$(echo "$work/local$i" | tr / '\\')" \
        "$run" "$bench/client_bench_window_timer.exe" quendaraMainWindow 1000 "$client")
  echo "$out" | sed -n 's/^window_ms=\([0-9.]*\).*/\1/p' >>"$work/client"
  echo "$out" | sed -n 's/.*private_bytes=\([0-9]*\).*/\1/p' >>"$work/private"
  echo "$out" | sed -n 's/.*working_set=\([0-9]*\).*/\1/p' >>"$work/working"
done

minimal=$(median <"$work/minimal")
client_ms=$(median <"$work/client")
private=$(median <"$work/private")
working=$(median <"$work/working")
echo "runs: $runs (medians)"
echo "minimal Win32 program, start to window: ${minimal} ms"
echo "quendara-windows.exe (stand-in web view), start to window: ${client_ms} ms"
awk -v c="$client_ms" -v m="$minimal" 'BEGIN { printf "ratio: %.2fx (goal: at most 2x)\n", c / m }'
awk -v p="$private" 'BEGIN { printf "private bytes 1 s after the window: %d (%.1f MB; goal: at most 30 MB)\n", p, p / 1048576 }'
awk -v w="$working" 'BEGIN { printf "working set at that time, shared pages included: %.1f MB\n", w / 1048576 }'
