#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host with the chat door on
# 127.0.0.1:2323 and SSH callers on 127.0.0.1:2222 (extra options go to orvane).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/build.sh"
exec "${BUILD_DIR:-build}"/bin/orvane --listen 127.0.0.1:2323 --ssh 127.0.0.1:2222 --door-dir doors/sample "$@"
