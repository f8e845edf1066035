# The fitting test meshes built in code.
target_include_directories(bench_deformation_data PRIVATE ${PROJECT_SOURCE_DIR}/tests/fitting ${PROJECT_SOURCE_DIR}/tests)
