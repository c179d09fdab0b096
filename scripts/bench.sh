#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmarks against the real
# host and chat door on loopback; prints one table. Options go to orvane-bench
# (--cpus LIST, --load-cpus LIST, --seconds S, --keys N, --idle SECONDS, --chats N,N,...,
# --callers telnet,ssh,web, --quick).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/build.sh"
exec "${BUILD_DIR:-build}"/bin/orvane-bench "$@"
