#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
./build/tools/plenmor_cli info
mkdir -p build/demo
./build/tools/plenmor_cli reconstruct --output=build/demo/head.ply --log_file=build/demo/reconstruct.log
