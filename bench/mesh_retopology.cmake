# The fitting test meshes built in code.
target_include_directories(bench_mesh_retopology PRIVATE ${PROJECT_SOURCE_DIR}/tests/fitting ${PROJECT_SOURCE_DIR}/tests)
