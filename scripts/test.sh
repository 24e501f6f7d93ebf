#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite:
#   0. every C++ source checked against .clang-format,
#   1. the normal build and every test,
#   2. the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the same tests under ThreadSanitizer,
#   4. a short run of every fuzz target and of every benchmark (smoke only).
# Stages can be chosen: scripts/test.sh [format] [normal] [asan] [tsan] [fuzz] [bench]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then
  stages=(format normal asan tsan fuzz bench)
fi

bash "$root/scripts/install-deps.sh"

build_and_test() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 180
}

for stage in "${stages[@]}"; do
  echo "=== stage: $stage"
  case "$stage" in
    format)
      (cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror) ;;
    normal) build_and_test "$root/build" ;;
    asan)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build_and_test "$root/build-asan" -DKEL_SANITIZE=address -DKEL_BUILD_BENCH=OFF ;;
    tsan)
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        build_and_test "$root/build-tsan" -DKEL_SANITIZE=thread -DKEL_BUILD_BENCH=OFF ;;
    fuzz) bash "$root/scripts/fuzz.sh" smoke ;;
    bench) KEL_BENCH_BUILD_DIR="$root/build" bash "$root/scripts/bench.sh" smoke ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed"
