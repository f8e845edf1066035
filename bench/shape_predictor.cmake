# dlib's predictor as the side-by-side reference, in a shared module of hidden symbols built
# with the project's flags; the trained model (libdlib-data), its compact form and the photo
# (python3-skimage) are needed.
set(PLENMOR_ASTRONAUT_PHOTO "/usr/lib/python3/dist-packages/skimage/data/astronaut.png" CACHE FILEPATH
    "The photo the landmark tests compare with dlib on (python3-skimage)")
get_property(compact GLOBAL PROPERTY PLENMOR_COMPACT_LANDMARK_MODEL)
if(NOT compact OR NOT EXISTS "${PLENMOR_ASTRONAUT_PHOTO}")
  set(bench_available FALSE)
  return()
endif()
add_library(plenmor_dlib_shape_predictor_reference SHARED ${CMAKE_CURRENT_SOURCE_DIR}/dlib_shape_predictor_reference.cpp)
set_target_properties(plenmor_dlib_shape_predictor_reference PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(plenmor_dlib_shape_predictor_reference PRIVATE PkgConfig::DLIB)
target_link_options(plenmor_dlib_shape_predictor_reference PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
target_link_libraries(bench_shape_predictor PRIVATE plenmor_dlib_shape_predictor_reference)
add_dependencies(bench_shape_predictor plenmor_landmark_model)
target_compile_definitions(bench_shape_predictor PRIVATE
  PLENMOR_COMPACT_LANDMARK_MODEL="${compact}"
  PLENMOR_LANDMARK_MODEL="${PLENMOR_LANDMARK_MODEL}"
  PLENMOR_ASTRONAUT_PHOTO="${PLENMOR_ASTRONAUT_PHOTO}")
