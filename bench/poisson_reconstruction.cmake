# Open3D's screened Poisson as the side-by-side reference, when installed (benchmark only).
find_package(Open3D QUIET)
if(Open3D_FOUND)
  target_link_libraries(${target} PRIVATE Open3D::Open3D)
  target_compile_definitions(${target} PRIVATE PLENMOR_HAVE_OPEN3D)
endif()
