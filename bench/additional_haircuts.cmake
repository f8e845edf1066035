# The same demo resource folder and photo as the whole-avatar benchmark.
include(${CMAKE_CURRENT_SOURCE_DIR}/head_pipeline_full.cmake)
