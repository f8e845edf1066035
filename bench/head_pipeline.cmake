# The demo resource folder and scikit-image's astronaut photo (python3-skimage) with the
# cascade that places its face box (opencv-data).
target_link_libraries(${target} PRIVATE plenmor_demo_resources)
set(head_pipeline_photo "/usr/lib/python3/dist-packages/skimage/data/astronaut.png")
set(head_pipeline_cascade "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml")
if(EXISTS "${head_pipeline_photo}" AND EXISTS "${head_pipeline_cascade}")
  target_compile_definitions(${target} PRIVATE
    PLENMOR_ASTRONAUT_PHOTO="${head_pipeline_photo}" PLENMOR_FACE_CASCADE="${head_pipeline_cascade}")
else()
  set(bench_available FALSE)
endif()
