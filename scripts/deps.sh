#!/usr/bin/env bash
# Installs the Debian packages a command needs, when missing:
#   deps.sh run    what the board builds and runs with (the run command):
#                  the compiler and the libraries of the host and the door,
#                  npm and node for the page's xterm.js, the page's font,
#                  sqlite3 for a backup of the user base, and e2fsprogs (mkfs.ext4)
#                  for the doors' data areas;
#   deps.sh test   all of that and what the tests, the sanitizer build, the
#                  fuzzers and the benchmark need (the test command; the
#                  default).
set -euo pipefail
what="${1:-test}"
run=(g++ cmake make pkg-config libboost-dev libtelnet-dev libsqlite3-dev libsodium-dev libssh-dev libssl-dev
     libseccomp-dev nodejs fonts-dejavu-core sqlite3 e2fsprogs)
# clang and libclang-rt-14-dev (its sanitizer and libFuzzer runtimes) build the
# sanitizer suite and the fuzzers; chromium (with puppeteer-core from npm) is
# the browser of the page's tests; openssh-client, sshpass, paramiko and
# ssh-audit the SSH clients and the audit; openssl makes the tests' TLS
# certificates; fail2ban reads the host's log in the test of its filter.
test=(libgtest-dev libgmock-dev libvterm-dev clang libclang-rt-14-dev telnet tmux chromium openssh-client sshpass
      python3 python3-paramiko ssh-audit openssl fail2ban)
case "$what" in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches xterm.js for the page; a node.js that is not Debian's brings its
# own npm, which Debian's npm package would conflict with, so the command is
# what counts.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
