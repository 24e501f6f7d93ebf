#!/usr/bin/env bash
# Builds and runs the benchmarks and prints one table of figures: each benchmark gives its result
# as a ratio to a baseline measured in the same run on the same machine (a batched raw reader, a
# bare sleep loop, a raw write to the same kind of receiver), so the machine's own limits show.
#   scripts/bench.sh                     full run (the 1 kHz loop runs 60 s)
#   scripts/bench.sh --loop-seconds=N    full run with an N-second loop
#   scripts/bench.sh smoke               every benchmark briefly, for CI (no figure fails the
#                                        run; only a benchmark that breaks does)
# The build lives in build-bench (RelWithDebInfo); each program's whole output is kept there in
# bench-logs/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_BENCH_BUILD_DIR:-$root/build-bench}"
mode=full
loop_seconds=60
for arg in "$@"; do
  case "$arg" in
    smoke) mode=smoke ;;
    --loop-seconds=*) loop_seconds="${arg#*=}" ;;
    *) echo "usage: $0 [smoke] [--loop-seconds=N]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_BUILD_BENCH=ON >/dev/null
benches=(kel_MotionSendBench kel_ControlLoopBench kel_StateDecodeBench kel_ErrorReportBench)
available="$(cmake --build "$build" --target help)"
targets=()
for b in "${benches[@]}"; do
  if grep -qw "$b" <<<"$available"; then targets+=("$b"); fi
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "bench: no benchmark targets (library or Google Benchmark missing)"
  exit 0
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

logs="$build/bench-logs"
mkdir -p "$logs"
figures="$logs/figures.tsv"
: >"$figures"
failed=0
run() {
  local b="$1" log="$2"
  shift 2
  echo "--- $b $*"
  local start
  start=$(date +%s)
  if ! (cd "$logs" && timeout 600 "$build/bench/$b" "$@") >"$logs/$log.log" 2>&1; then
    echo "bench: $b failed; its output is in $logs/$log.log" >&2
    failed=1
  fi
  echo "    $(($(date +%s) - start)) s"
  grep '^FIGURE' "$logs/$log.log" | cut -f2- >>"$figures" || true
}
for b in "${targets[@]}"; do
  if [ "$mode" = smoke ]; then
    run "$b" "$b" --smoke
  elif [ "$b" = kel_ControlLoopBench ]; then
    run "$b" "$b" "--seconds=$loop_seconds"
    # The same loop with a real-time loop thread: separates the operating system's share of
    # the jitter from the library's.
    run "$b" "$b-fifo" "--seconds=$loop_seconds" --fifo
  else
    run "$b" "$b"
  fi
done

load="$(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "machine: $(nproc) cores, load average at the end $load (other work on the machine shows in the tails)"
printf '%-22s %-34s %14s %12s  %s\n' benchmark figure value target verdict
printf '%-22s %-34s %14s %12s  %s\n' --------- ------ ----- ------ -------
while IFS=$'\t' read -r bench figure value target verdict; do
  printf '%-22s %-34s %14s %12s  %s\n' "$bench" "$figure" "$value" "$target" "$verdict"
done <"$figures"
if [ "$mode" = smoke ]; then
  echo "(smoke run: short samples, verdicts are not meaningful)"
fi
exit "$failed"
