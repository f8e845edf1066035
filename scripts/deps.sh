#!/usr/bin/env bash
# deps.sh [run|test|bench]: installs the Debian packages for building and running the library
# and its tools (run, the default), plus the test-only packages (test) or the benchmark-only
# references (bench). The lists are fixed; apt is skipped when every package is present.
set -euo pipefail

# What the library and its tools need to build and run.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libopencv-dev libopencv-contrib-dev libtbb-dev
  libeigen3-dev libflann-dev libjsoncpp-dev
  libgoogle-glog-dev libgflags-dev libcrypto++-dev libdlib-dev zlib1g-dev
  libdlib-data  # the trained 68-landmark model the library embeds in compact form
  python3-skimage opencv-data  # the main job's photo and the cascade that places its face
)
# Tests only: GoogleTest, the reference readers and command-line tools, real data, clang for
# fuzzing.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest
  assimp-utils libtinyobjloader-dev libtinygltf-dev  # independent readers of the exchange formats
  libcgal-dev  # references of the plane cut's volume and of closest points
  libsuitesparse-dev  # CHOLMOD, the reference solve of the pinned blendshape transfer
  openssl gzip
  python3-skimage opencv-data  # the real photo and cascades
  imagemagick  # convert and identify: the layered texture file and its layer listing
  clang libclang-rt-14-dev
)
# Benchmarks only: Google Benchmark and the side-by-side references.
BENCH_PACKAGES=(
  libbenchmark-dev
  libgtest-dev libgmock-dev  # the tests' support library, which builds some benchmarks' fixtures
  libcgal-dev
  libopenblas-dev libdnnl-dev
  libmeshoptimizer-dev
  libopen3d-dev
  libsuitesparse-dev
  libboost-graph-dev  # Dijkstra beside the mesh-graph distance matrices
  python3-skimage  # the photo of the shape-predictor benchmark
)

PACKAGES=("${RUN_PACKAGES[@]}")
case "${1:-run}" in
  run) ;;
  test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: deps.sh [run|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
