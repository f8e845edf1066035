# CHOLMOD (SuiteSparse, a benchmark-only dependency) as the reference factorisation of the hair
# map system, and the avatar test meshes built in code.
plenmor_link_cholmod(${target} cholmod_found)
if(NOT cholmod_found)
  set(bench_available FALSE)
endif()
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/avatar ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${target} PRIVATE plenmor_test_support)
