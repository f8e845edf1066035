# CHOLMOD (SuiteSparse) as the reference factorisation of the pinned transfer's normal matrix,
# the blendshape sets written in code and the temporary resource folders of the tests.
plenmor_link_cholmod(${target} cholmod_found)
if(NOT cholmod_found)
  set(bench_available FALSE)
endif()
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${target} PRIVATE plenmor_blendshape_fixtures plenmor_test_support)
