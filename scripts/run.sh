#!/usr/bin/env bash
# Installs what is missing of the board's own packages (scripts/deps.sh run:
# none of the tests'), builds the host, the chat door and the page (not the
# tests), and runs the board in the foreground on 127.0.0.1:2323 (telnet) and
# http://127.0.0.1:8023/ (browsers) and 127.0.0.1:2222 (SSH) until Ctrl-C. The
# user base lands in ./data (created 0700). Extra options go to orvane and
# win over these, e.g. `./scripts/run.sh --nodes 8 --listen 0.0.0.0:2323`.
set -euo pipefail
cd "$(dirname "$0")/.."
ORVANE_TESTS=OFF "$(dirname "$0")/build.sh" orvane chat webpage
echo "Starting the board: data in $(pwd)/data, doors run in $(pwd)/doors/sample."
exec "${BUILD_DIR:-build}"/bin/orvane --listen 127.0.0.1:2323 --web 127.0.0.1:8023 --ssh 127.0.0.1:2222 --door-dir doors/sample --data data "$@"
