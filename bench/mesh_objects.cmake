# meshoptimizer's weld is the reference the merge is compared with: without it the program is
# left out.
find_package(meshoptimizer QUIET)
if(meshoptimizer_FOUND)
  target_link_libraries(bench_mesh_objects PRIVATE meshoptimizer::meshoptimizer)
else()
  set(bench_available FALSE)
endif()
