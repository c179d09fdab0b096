#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
# clang and libclang-rt-14-dev (its sanitizer and libFuzzer runtimes) build the
# sanitizer suite and the fuzzers of the test command.
packages=(g++ cmake make pkg-config libboost-dev libtelnet-dev libsqlite3-dev libsodium-dev
          libgtest-dev libgmock-dev libvterm-dev clang libclang-rt-14-dev telnet tmux
          nodejs fonts-dejavu-core chromium libssh-dev libseccomp-dev openssh-client sshpass python3 python3-paramiko)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches xterm.js for the browser page; some node packages bring their own.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
