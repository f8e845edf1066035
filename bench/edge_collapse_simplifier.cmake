# Reference simplifier for the side-by-side benchmark (Debian's libmeshoptimizer-dev); the
# program compares against it throughout, so without it the program is left out.
find_package(meshoptimizer QUIET)
if(meshoptimizer_FOUND)
  target_link_libraries(bench_edge_collapse_simplifier PRIVATE meshoptimizer::meshoptimizer)
else()
  set(bench_available FALSE)
endif()
# The test meshes built in code (icosphere) are shared with the mesh tests.
target_sources(bench_edge_collapse_simplifier PRIVATE ${PROJECT_SOURCE_DIR}/tests/mesh/mesh_fixtures.cpp)
target_include_directories(bench_edge_collapse_simplifier PRIVATE ${PROJECT_SOURCE_DIR}/tests/mesh ${PROJECT_SOURCE_DIR}/tests)
