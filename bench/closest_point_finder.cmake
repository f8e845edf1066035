# CGAL's AABB tree as the side-by-side reference (a test and benchmark-only dependency), and
# the fitting test meshes built in code.
find_package(CGAL REQUIRED)
target_link_libraries(bench_closest_point_finder PRIVATE CGAL::CGAL)
target_include_directories(bench_closest_point_finder PRIVATE ${PROJECT_SOURCE_DIR}/tests/fitting ${PROJECT_SOURCE_DIR}/tests)
