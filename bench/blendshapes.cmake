# CHOLMOD (SuiteSparse) as the reference factorisation of the pinned transfer's normal matrix,
# the blendshape sets written in code and the temporary resource folders of the tests.
find_path(PLENMOR_CHOLMOD_INCLUDE cholmod.h PATH_SUFFIXES suitesparse)
find_library(PLENMOR_CHOLMOD_LIB cholmod)
find_library(PLENMOR_SUITESPARSE_CONFIG_LIB suitesparseconfig)
if(PLENMOR_CHOLMOD_INCLUDE AND PLENMOR_CHOLMOD_LIB AND PLENMOR_SUITESPARSE_CONFIG_LIB)
  target_include_directories(${target} PRIVATE ${PLENMOR_CHOLMOD_INCLUDE})
  target_link_libraries(${target} PRIVATE ${PLENMOR_CHOLMOD_LIB} ${PLENMOR_SUITESPARSE_CONFIG_LIB})
else()
  set(bench_available FALSE)
endif()
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${target} PRIVATE plenmor_blendshape_fixtures plenmor_test_support)
