#!/usr/bin/env bash
# build.sh [DIR] [extra cmake args...]: configures DIR (default build) with the given options,
# which stay in its cache for later builds, and builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@"
elif [ $# -gt 0 ]; then
  cmake -S . -B "$dir" "$@"
fi
cmake --build "$dir" --parallel "$(nproc)"
