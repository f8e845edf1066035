# The merging fixtures (capture and resources folders built in code) of the avatar tests.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/avatar ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${target} PRIVATE plenmor_test_support)
