# dlib's HOG features and detector as the side-by-side reference, in a shared module of hidden
# symbols built with the project's flags; the photo (python3-skimage) is needed.
set(PLENMOR_ASTRONAUT_PHOTO "/usr/lib/python3/dist-packages/skimage/data/astronaut.png" CACHE FILEPATH
    "The photo the landmark tests compare with dlib on (python3-skimage)")
if(NOT EXISTS "${PLENMOR_ASTRONAUT_PHOTO}")
  set(bench_available FALSE)
  return()
endif()
add_library(plenmor_dlib_hog_reference SHARED ${CMAKE_CURRENT_SOURCE_DIR}/dlib_hog_reference.cpp)
set_target_properties(plenmor_dlib_hog_reference PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(plenmor_dlib_hog_reference PRIVATE PkgConfig::DLIB)
target_link_options(plenmor_dlib_hog_reference PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
target_link_libraries(bench_hog_face_detector PRIVATE plenmor_dlib_hog_reference)
target_compile_definitions(bench_hog_face_detector PRIVATE PLENMOR_ASTRONAUT_PHOTO="${PLENMOR_ASTRONAUT_PHOTO}")
