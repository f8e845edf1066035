# CHOLMOD (SuiteSparse, a benchmark-only dependency) as the reference factorisation of the
# same matrices, and the fitting test meshes built in code.
find_path(PLENMOR_CHOLMOD_INCLUDE cholmod.h PATH_SUFFIXES suitesparse)
find_library(PLENMOR_CHOLMOD_LIB cholmod)
find_library(PLENMOR_SUITESPARSE_CONFIG_LIB suitesparseconfig)
if(PLENMOR_CHOLMOD_INCLUDE AND PLENMOR_CHOLMOD_LIB AND PLENMOR_SUITESPARSE_CONFIG_LIB)
  target_include_directories(${target} PRIVATE ${PLENMOR_CHOLMOD_INCLUDE})
  target_link_libraries(${target} PRIVATE ${PLENMOR_CHOLMOD_LIB} ${PLENMOR_SUITESPARSE_CONFIG_LIB} ${CMAKE_DL_LIBS})
else()
  set(bench_available FALSE)
endif()
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fitting ${PROJECT_SOURCE_DIR}/tests)
