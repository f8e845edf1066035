# Reference simplifier for the side-by-side benchmark (Debian's libmeshoptimizer-dev).
find_package(meshoptimizer REQUIRED)
target_link_libraries(bench_edge_collapse_simplifier PRIVATE meshoptimizer::meshoptimizer)
