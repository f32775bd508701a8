#!/usr/bin/env bash
# Builds and runs every test: once optimised, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. The benchmarks are built too, so that they keep compiling.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
"$repo/tools/deps.sh" test

run() {
  local dir=$1
  shift
  cmake -S "$repo" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run "$repo/build" -DCMAKE_BUILD_TYPE=Release
run "$repo/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYGEN_SANITIZE=ON
