#!/usr/bin/env bash
# Builds keygen and runs it in the caller's working directory, where it writes private_key.bin.
# Build output goes to standard error so that standard output is the program's own.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/tools/deps.sh" build
cmake -S "$repo" -B "$repo/build-release" -DCMAKE_BUILD_TYPE=Release -DKEYGEN_TESTS=OFF >&2
cmake --build "$repo/build-release" --target keygen -j"$(nproc)" >&2
exec "$repo/build-release/keygen" "$@"
