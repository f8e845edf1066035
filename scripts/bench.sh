#!/usr/bin/env bash
# bench.sh [benchmark args...]: installs the benchmark references (OpenBLAS, oneDNN, CGAL,
# meshoptimizer, Open3D, CHOLMOD) beside what the library needs, builds the benchmarks and runs
# each one, writing its output to build/bench-results/<program>.txt. Extra arguments go to every program
# (for example --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
bash scripts/build.sh build -DPLENMOR_BUILD_BENCH=ON
mkdir -p build/bench-results
# OpenBLAS picks its own kernel only when these are unset.
unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE
for program in build/bench/bench_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "== $name"
  "$program" "$@" 2>/dev/null | tee "build/bench-results/$name.txt"
done
