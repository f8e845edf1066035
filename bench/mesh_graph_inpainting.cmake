# Boost.Graph's Dijkstra as the side-by-side reference of the cluster distance matrix
# (benchmark only, header-only), and the texturing test meshes built in code.
find_path(BOOST_GRAPH_INCLUDE_DIR boost/graph/dijkstra_shortest_paths.hpp)
if(BOOST_GRAPH_INCLUDE_DIR)
  target_include_directories(bench_mesh_graph_inpainting PRIVATE ${BOOST_GRAPH_INCLUDE_DIR})
else()
  set(bench_available FALSE)
endif()
target_include_directories(bench_mesh_graph_inpainting PRIVATE ${PROJECT_SOURCE_DIR}/tests/texturing ${PROJECT_SOURCE_DIR}/tests)
