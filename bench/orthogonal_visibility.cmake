# The all-pairs reference is shared with the orthogonal visibility's tests.
target_include_directories(bench_orthogonal_visibility PRIVATE ${PROJECT_SOURCE_DIR}/tests)
