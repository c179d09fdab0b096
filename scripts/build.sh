#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); binaries land in build/bin/.
# With target names (e.g. `orvane chat`) builds only those; without, everything,
# tests and benchmark included. ORVANE_WERROR=ON makes any compiler warning an
# error (the CI build). ORVANE_TESTS=OFF (the run command) installs only the
# board's packages and configures without the tests and the benchmark, so
# that none of the test packages is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
tests="${ORVANE_TESTS:-ON}"
if [ "$tests" = OFF ]; then "$(dirname "$0")/deps.sh" run; else "$(dirname "$0")/deps.sh" test; fi
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DORVANE_WERROR="${ORVANE_WERROR:-OFF}" -DORVANE_TESTS="$tests" >/dev/null
if [ "$#" -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
