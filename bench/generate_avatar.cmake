# The demo folder's head template as the avatar whose result the interface transfers, and a
# temporary avatar folder for the getters.
target_link_libraries(${target} PRIVATE plenmor_demo_resources plenmor_test_support)
