# The texturing test meshes built in code.
target_include_directories(bench_texturing PRIVATE ${PROJECT_SOURCE_DIR}/tests/texturing ${PROJECT_SOURCE_DIR}/tests)
