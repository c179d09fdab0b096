#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the suite, built in build/ (or $BUILD_DIR);
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (clang, -fno-sanitize-recover=all) in build-asan/ (or $ASAN_BUILD_DIR);
#   3. each libFuzzer harness of that build on its starting corpus (tests/fuzz/),
#      $FUZZ_SECONDS seconds each (60), side by side.
# Any failing test, sanitizer report, fuzz crash or leak exits non-zero.
# `--plain` (or ORVANE_TEST=plain) runs step 1 only. Other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${ORVANE_TEST:-all}"
args=()
for a in "$@"; do
  if [ "$a" = "--plain" ]; then mode=plain; else args+=("$a"); fi
done
jobs="${JOBS:-8}"

"$(dirname "$0")/build.sh"
build="${BUILD_DIR:-build}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${args[@]+"${args[@]}"}
[ "$mode" = plain ] && exit 0

asan="${ASAN_BUILD_DIR:-build-asan}"
echo "== sanitizer build: $asan"
CC=clang CXX=clang++ cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON \
  -DORVANE_WERROR="${ORVANE_WERROR:-OFF}" >/dev/null
cmake --build "$asan" -j "$jobs"
# handle_segv=0: a door that writes into the read-only shared tables must die
# of SIGSEGV, as it does outside this build, for the host to say so (a report
# of the sanitizer's own would end it by SIGABRT).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_segv=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$asan" --output-on-failure -j "$jobs" ${args[@]+"${args[@]}"}

seconds="${FUZZ_SECONDS:-60}"
echo "== fuzzing, ${seconds} s each"
pids=()
names=()
for corpus in tests/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  fuzzer="$asan/bin/fuzz_$name"
  work="$asan/fuzz/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  # New inputs go to the work folder; the starting inputs in the repo stay as they are.
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$corpus" >"$work/log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${names[$i]}: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$asan/fuzz/${names[$i]}/log" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "fuzz_${names[$i]}: FAILED; the input is in $asan/fuzz/${names[$i]}/artifacts/"
    tail -n 60 "$asan/fuzz/${names[$i]}/log"
    failed=1
  fi
done
exit "$failed"
