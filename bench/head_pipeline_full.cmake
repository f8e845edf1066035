# The demo resource folder comes from the tools' library, the photo from python3-skimage (the
# cache entry the landmark tests share).
set(PLENMOR_ASTRONAUT_PHOTO "/usr/lib/python3/dist-packages/skimage/data/astronaut.png" CACHE FILEPATH
    "The photo the landmark tests compare with dlib on (python3-skimage)")
if(EXISTS "${PLENMOR_ASTRONAUT_PHOTO}")
  target_link_libraries(${target} PRIVATE plenmor_demo_resources)
  target_compile_definitions(${target} PRIVATE PLENMOR_ASTRONAUT_PHOTO="${PLENMOR_ASTRONAUT_PHOTO}"
    PLENMOR_FACE_CASCADE="/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml")
else()
  set(bench_available FALSE)
endif()
