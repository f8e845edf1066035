#!/usr/bin/env bash
# Installs what the library and its tools need, builds them, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
bash scripts/build.sh build -DPLENMOR_BUILD_TESTS=OFF -DPLENMOR_BUILD_BENCH=OFF
rm -rf build/demo/resources
./build/tools/plenmor_demo_folder --output=build/demo/resources
./build/tools/plenmor_cli info
mkdir -p build/demo
./build/tools/plenmor_cli reconstruct --output=build/demo/head.ply --log_file=build/demo/reconstruct.log
