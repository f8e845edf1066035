# CHOLMOD (SuiteSparse, a benchmark-only dependency) as the reference factorisation of the hair
# map system, and the avatar test meshes built in code.
find_path(PLENMOR_CHOLMOD_INCLUDE cholmod.h PATH_SUFFIXES suitesparse)
find_library(PLENMOR_CHOLMOD_LIB cholmod)
find_library(PLENMOR_SUITESPARSE_CONFIG_LIB suitesparseconfig)
if(PLENMOR_CHOLMOD_INCLUDE AND PLENMOR_CHOLMOD_LIB AND PLENMOR_SUITESPARSE_CONFIG_LIB)
  target_include_directories(${target} PRIVATE ${PLENMOR_CHOLMOD_INCLUDE})
  target_link_libraries(${target} PRIVATE ${PLENMOR_CHOLMOD_LIB} ${PLENMOR_SUITESPARSE_CONFIG_LIB})
else()
  set(bench_available FALSE)
endif()
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/avatar ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${target} PRIVATE plenmor_test_support)
