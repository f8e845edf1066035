# CHOLMOD (SuiteSparse, a benchmark-only dependency) as the reference factorisation of the
# same matrices, and the fitting test meshes built in code.
plenmor_link_cholmod(${target} cholmod_found)
if(NOT cholmod_found)
  set(bench_available FALSE)
endif()
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fitting ${PROJECT_SOURCE_DIR}/tests)
