# Reference simplifier for the side-by-side benchmark (Debian's libmeshoptimizer-dev).
find_package(meshoptimizer REQUIRED)
target_link_libraries(bench_edge_collapse_simplifier PRIVATE meshoptimizer::meshoptimizer)
# The test meshes built in code (icosphere) are shared with the mesh tests.
target_sources(bench_edge_collapse_simplifier PRIVATE ${PROJECT_SOURCE_DIR}/tests/mesh/mesh_fixtures.cpp)
target_include_directories(bench_edge_collapse_simplifier PRIVATE ${PROJECT_SOURCE_DIR}/tests/mesh ${PROJECT_SOURCE_DIR}/tests)
