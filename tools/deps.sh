#!/usr/bin/env bash
# Installs the Debian packages that building (`deps.sh build`) or testing (`deps.sh test`) needs
# and that this machine lacks. Asks apt only when something is missing.
set -euo pipefail

packages=(g++ cmake make libgmp-dev)
if [ "${1:-build}" = test ]; then
  # Test-only tools: the independent checkers of the key file, and the test and benchmark libraries.
  packages+=(libgtest-dev googletest libbenchmark-dev libssl-dev openssl protobuf-compiler)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
