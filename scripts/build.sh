#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); binaries land in build/bin/.
# With target names (e.g. `orvane chat`) builds only those; without, everything,
# tests and benchmark included. ORVANE_WERROR=ON makes any compiler warning an
# error (the CI build).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/deps.sh"
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DORVANE_WERROR="${ORVANE_WERROR:-OFF}" >/dev/null
if [ "$#" -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
