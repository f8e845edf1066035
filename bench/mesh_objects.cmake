# meshoptimizer's weld is the reference the merge is compared with: without it the program is
# left out.
find_package(meshoptimizer QUIET)
if(meshoptimizer_FOUND)
  target_link_libraries(bench_mesh_objects PRIVATE meshoptimizer::meshoptimizer)
else()
  set(bench_available FALSE)
endif()
# The demo avatar of the avatar tests, over the demo folder's head template.
target_include_directories(bench_mesh_objects PRIVATE ${PROJECT_SOURCE_DIR}/tests/avatar ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_mesh_objects PRIVATE plenmor_test_support plenmor_demo_resources)
