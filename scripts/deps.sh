#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with. The list is fixed;
# apt is skipped when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libopencv-dev libopencv-contrib-dev libtbb-dev
  libeigen3-dev libflann-dev libjsoncpp-dev
  libgoogle-glog-dev libgflags-dev libcrypto++-dev libdlib-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libopenblas-dev libdnnl-dev
  libmeshoptimizer-dev
  libopen3d-dev  # the reconstruction benchmark's reference only
  assimp-utils libtinyobjloader-dev  # independent readers of the exchange formats, tests only
  libcgal-dev  # references of the plane cut's volume and of closest points, tests and benchmarks only
  libdlib-data python3-skimage opencv-data
  openssl gzip
  clang libclang-rt-14-dev
)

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
