#!/usr/bin/env bash
# Installs what is missing (with the test-only packages), builds, and runs every test: the
# normal build (benchmarks too, when their packages are there), then the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the worker pools under
# ThreadSanitizer, and the model-file readers under libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
# The glTF validator the io tests run on the files they write; their check skips without it.
if command -v npm >/dev/null 2>&1 && [ ! -d tests/io/gltf_validator/node_modules/gltf-validator ]; then
  (cd tests/io/gltf_validator && npm ci --no-audit --no-fund) || echo "test: gltf-validator not installed"
fi
jobs=$(nproc)
# Line tables are enough for the sanitizers' and fuzzers' stack traces, and every test program
# links the whole library: full debug records would need several times the disk.
lines=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# With PLENMOR_DROP_TREES=1 (CI) each pass's build tree goes once it has passed.
free_disk() { df -Ph . | awk 'NR == 2 { print "test: " $4 " free on the build disk" }'; }
pass_done() {
  if [ "${PLENMOR_DROP_TREES:-0}" = 1 ]; then rm -rf "$1"; fi
  free_disk
}
free_disk

bash scripts/build.sh build -DPLENMOR_BUILD_TESTS=ON -DPLENMOR_BUILD_BENCH=ON "${lines[@]}"
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 600)
pass_done build

bash scripts/build.sh build-asan -DPLENMOR_SANITIZE=address,undefined -DPLENMOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${lines[@]}"
# GCC 12's leak checker takes a thread-local block of a library opened at run time that lies 16
# bytes past a page boundary for an old glibc layout, reads a bounds pair before it, and scans
# garbage at exit (its tracer dies of SIGSEGV after the host has passed). Those blocks are heap
# blocks that stay reachable without that bookkeeping.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 900)
pass_done build-asan

# The worker pools, their primitives, the atomic float addition and the cached dataset's
# parallel loops, the head pipeline's haircut thread and cancel, the texturing solvers' blocked
# parallel sweeps, the shared factorisations and the animated-face driver's stage threads, once
# more under ThreadSanitizer; so does the whole animated-face driver, on the astronaut too.
[ -f build-tsan/build.ninja ] || cmake -S . -B build-tsan -G Ninja -DPLENMOR_SANITIZE=thread \
  -DPLENMOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines[@]}"
cmake --build build-tsan --parallel "$jobs" --target test_foundation test_capture test_haircut_task test_texturing \
  test_stage_threads test_shared_factorisations test_image2avatar \
  test_texel_surface_point_rows \
  test_blending_weights \
  test_nn
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../tests/support/tsan.supp \
  ctest --output-on-failure --parallel "$jobs" --timeout 900 \
  -R '^(TaskManager|Sync|SrwLock|ThreadWorker|JavaVm|RuntimeUtils\.AtomicAdd|CachedFieldAccess\.Parallel|CachedDatasetImportExport\.(Import|ExportOf)|ThreadAlone\.HaircutTask\.|GridPoissonSolver\.|Inpainting2D|BlendTextures\.|ThreadAlone\.StageThreads\.|ThreadAlone\.SharedFactorisations\.|Image2Avatar\.|AstronautAnimatedFace\.|ThreadAlone\.TexelSurfacePointRows\.|ComputePixels2faces\.|ThreadAlone\.BlendingWeights\.|FastGemm\.(OneAndFifteenThreadsGiveTheSameBits|LastDepthBlockInHalvesGivesTheOneThreadBits|SharedBBlocksArePackedOnceWhoeverPacksThem|AlphaZeroClearsExactlyTheProductInEachLayout|AFailureWithAlphaZeroLeavesNoStaleElement|RowSplitSharesOnePackedB|RowSplitOverStridedOperands|PairPath))')
pass_done build-tsan

# The model-file readers under libFuzzer for a bounded time (clang, ASan+UBSan).
bash scripts/fuzz.sh "${lines[@]}"
pass_done build-fuzz
