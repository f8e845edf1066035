# plenmor_link_cholmod(<target> <found variable>): CHOLMOD (SuiteSparse), the reference
# factorisation of the tests and benchmarks (never of the library), added to <target> when
# found; <found variable> is set to TRUE or FALSE in the caller's scope.
function(plenmor_link_cholmod target found)
  find_path(PLENMOR_CHOLMOD_INCLUDE cholmod.h PATH_SUFFIXES suitesparse)
  find_library(PLENMOR_CHOLMOD_LIB cholmod)
  find_library(PLENMOR_SUITESPARSE_CONFIG_LIB suitesparseconfig)
  if(PLENMOR_CHOLMOD_INCLUDE AND PLENMOR_CHOLMOD_LIB AND PLENMOR_SUITESPARSE_CONFIG_LIB)
    target_include_directories(${target} PRIVATE ${PLENMOR_CHOLMOD_INCLUDE})
    target_link_libraries(${target} PRIVATE ${PLENMOR_CHOLMOD_LIB} ${PLENMOR_SUITESPARSE_CONFIG_LIB} ${CMAKE_DL_LIBS})
    set(${found} TRUE PARENT_SCOPE)
  else()
    set(${found} FALSE PARENT_SCOPE)
  endif()
endfunction()
