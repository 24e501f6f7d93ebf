#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them.
#   scripts/fuzz.sh smoke        every target for a short time (CI; about two minutes in all)
#   scripts/fuzz.sh long [N]     every target for at least N inputs (default 10,000,000); the
#                                socket-based channel targets stop earlier at
#                                KEL_FUZZ_CHANNEL_SECONDS (default 900) and say so
#   scripts/fuzz.sh build        only configure and build
# Further arguments after the mode (smoke) or N (long) select targets by name, e.g.
#   scripts/fuzz.sh long 1000000 fuzz_unload_RobotStatus fuzz_channel_state
# Environment: KEL_FUZZ_BUILD_DIR (default build-fuzz), KEL_FUZZ_JOBS (targets run side by side,
# default 4), KEL_FUZZ_SMOKE_SECONDS (per target in smoke mode, default 8; channel targets get
# twice that).
# Each target keeps its growing corpus in <build>/fuzz-work/<target>/corpus and starts from the
# committed seeds in fuzz/corpus/<target>; findings land in <build>/fuzz-work/<target>/artifacts.
# Prints a table (target, inputs, time, exec/s, crashes) and fails when any target found one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${KEL_FUZZ_JOBS:-4}"
mode="${1:-smoke}"
shift || true

inputs=10000000
if [ "$mode" = "long" ] && [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  inputs="$1"
  shift
fi
selected=("$@")

case "$mode" in
  smoke | long | build) ;;
  *)
    echo "usage: scripts/fuzz.sh smoke|long [N]|build [target...]" >&2
    exit 2
    ;;
esac

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEL_BUILD_FUZZ=ON -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF -DKEL_SANITIZE= >/dev/null
cmake --build "$build" --target kel_fuzz -j "$jobs"
[ "$mode" = "build" ] && exit 0

targets=()
if [ ${#selected[@]} -gt 0 ]; then
  for name in "${selected[@]}"; do
    if [ ! -x "$build/fuzz/$name" ]; then
      echo "fuzz: no target $name" >&2
      exit 2
    fi
    targets+=("$name")
  done
else
  for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets to run" >&2
  exit 1
fi

smoke_seconds="${KEL_FUZZ_SMOKE_SECONDS:-8}"
channel_seconds="${KEL_FUZZ_CHANNEL_SECONDS:-900}"
work="$build/fuzz-work"
mkdir -p "$work"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Writes <work>/<target>/result: name inputs seconds exec/s crashes status note
run_target() {
  local name="$1"
  local dir="$work/$name"
  local max_len=8192
  local limit=()
  local note=""
  case "$name" in
    fuzz_channel_*) max_len=32768 ;;
    fuzz_unload_StringList | fuzz_rawbytes) max_len=30720 ;;
  esac
  if [ "$mode" = "smoke" ]; then
    local seconds="$smoke_seconds"
    [[ "$name" == fuzz_channel_* ]] && seconds=$((smoke_seconds * 2))
    limit=(-max_total_time="$seconds")
  else
    limit=(-runs="$inputs")
    if [[ "$name" == fuzz_channel_* ]]; then
      limit+=(-max_total_time="$channel_seconds")
      note="time-capped"
    fi
  fi
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local before
  before="$(find "$dir/artifacts" -type f | wc -l)"
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  local start end status=0
  start="$(date +%s.%N)"
  "$build/fuzz/$name" "$dir/corpus" "${seeds[@]}" "${limit[@]}" -max_len="$max_len" -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    >"$dir/log" 2>&1 || status=$?
  end="$(date +%s.%N)"
  local runs rate after crashes seconds_taken
  runs="$(grep -a 'stat::number_of_executed_units' "$dir/log" | tail -1 | awk '{print $2}')"
  rate="$(grep -a 'stat::average_exec_per_sec' "$dir/log" | tail -1 | awk '{print $2}')"
  after="$(find "$dir/artifacts" -type f | wc -l)"
  crashes=$((after - before))
  if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then
    crashes=1  # died without an artifact (e.g. a report at exit)
  fi
  seconds_taken="$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.0f", e - s}')"
  if [ "$mode" = "long" ] && [[ "$name" == fuzz_channel_* ]] && [ "${runs:-0}" -ge "$inputs" ]; then
    note=""
  fi
  echo "$name ${runs:-0} $seconds_taken ${rate:-0} $crashes $status $note" >"$dir/result"
}

echo "fuzz: ${#targets[@]} targets, mode $mode, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '\n%-32s %12s %8s %9s %8s  %s\n' target inputs time exec/s crashes note
for name in "${targets[@]}"; do
  t="$name" runs=0 secs=0 rate=0 crashes=1 status=1 note="no result"
  if [ -f "$work/$name/result" ]; then
    read -r t runs secs rate crashes status note <"$work/$name/result" || true
  fi
  printf '%-32s %12s %7ss %9s %8s  %s\n' "$t" "$runs" "$secs" "$rate" "$crashes" "$note"
  if [ "$crashes" -ne 0 ]; then
    failed=1
    echo "  $name: log $work/$name/log, inputs in $work/$name/artifacts/" >&2
  fi
done
exit "$failed"
