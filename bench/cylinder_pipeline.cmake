# The full-width head network is made in code by the fixtures library.
target_link_libraries(${target} PRIVATE plenmor_network_fixtures)
