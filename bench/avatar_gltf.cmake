# The demo template's fitted avatar (tests/avatar) and the demo folder that provides it.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/avatar ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${target} PRIVATE plenmor_test_support plenmor_demo_resources)
