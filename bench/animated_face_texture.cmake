# The tilted-square scene of the texture synthesis tests.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
