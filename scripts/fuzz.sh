#!/usr/bin/env bash
# Runs the libFuzzer programs for a bounded time in a clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLENMOR_SANITIZE=address,undefined,fuzzer-no-link -DPLENMOR_BUILD_FUZZ=ON -DPLENMOR_BUILD_BENCH=OFF "$@"
elif [ $# -gt 0 ]; then
  cmake -S . -B build-fuzz "$@"
fi
cmake --build build-fuzz --parallel "$(nproc)" --target ply_readers_fuzz make_ply_fuzz_seeds \
  obj_reader_fuzz vrml_reader_fuzz stl_reader_fuzz smd_reader_fuzz gltf_reader_fuzz make_model_fuzz_seeds \
  deformation_data_fuzz make_deformation_fuzz_seeds shape_model_reader_fuzz make_shape_model_fuzz_seeds \
  network_reader_fuzz make_network_fuzz_seeds layer_record_reader_fuzz make_layer_record_fuzz_seeds \
  capture_frame_list_fuzz capture_time_table_fuzz capture_description_fuzz capture_storage_fuzz \
  hog_classifier_reader_fuzz make_hog_classifier_fuzz_seeds face_tables_fuzz \
  matches_reader_fuzz make_matches_fuzz_seeds \
  listing_reader_fuzz list_file_reader_fuzz
(cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -L fuzz --parallel 4 --timeout 300)
