# plenmor_subsystem(<name> [DEPS <lower subsystems>...] [LIBS <third-party targets>...])
#
# One static library per folder src/<name>/, from every .cpp below it (new files need no
# CMake edit). DEPS name lower subsystems only; the layer order is the add_subdirectory order
# of the top-level CMakeLists.txt. Every library is linked whole into libplenmor_2.so.
#
# A sub-folder developer/ is left out of it: its sources make plenmor_<name>_developer, which
# the folder's tests link and which joins libplenmor_2.so only with PLENMOR_DEVELOPER_CHECKS.
set_property(GLOBAL PROPERTY PLENMOR_SUBSYSTEMS "")

function(plenmor_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE developer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/developer/*.cpp)
  if(developer_sources)
    list(REMOVE_ITEM sources ${developer_sources})
  endif()
  set(target plenmor_${name})
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps plenmor_${dep})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC
      ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include ${PLENMOR_GENERATED_DIR})
    target_link_libraries(${target} PUBLIC ${deps} ${ARG_LIBS})
    target_compile_definitions(${target} PRIVATE PLENMOR_BUILDING_LIBRARY)
    set_property(GLOBAL APPEND PROPERTY PLENMOR_SUBSYSTEMS ${target})
  else()
    # A folder whose code has not landed yet still carries its dependencies upwards.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE
      ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include ${PLENMOR_GENERATED_DIR})
    target_link_libraries(${target} INTERFACE ${deps} ${ARG_LIBS})
  endif()
  if(developer_sources)
    add_library(${target}_developer STATIC ${developer_sources})
    target_link_libraries(${target}_developer PUBLIC ${target})
    target_compile_definitions(${target}_developer PRIVATE PLENMOR_BUILDING_LIBRARY)
    if(PLENMOR_DEVELOPER_CHECKS)
      set_property(GLOBAL APPEND PROPERTY PLENMOR_SUBSYSTEMS ${target}_developer)
    endif()
  endif()
endfunction()

# plenmor_subsystem_tests(<name>): one GoogleTest program per folder tests/<name>/.
function(plenmor_subsystem_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE plenmor_${name} plenmor_test_support GTest::gmock GTest::gtest_main)
  if(TARGET plenmor_${name}_developer)
    target_link_libraries(${target} PRIVATE plenmor_${name}_developer)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${name})
endfunction()

# plenmor_subsystem_cgal_tests(<name> <what>): the sources under tests/<name>/cgal/ use CGAL,
# a test-only dependency (it wants -frounding-math): they leave test_<name> and become the
# program test_<name>_cgal, built only when CGAL is found. <what> names them in the notice.
function(plenmor_subsystem_cgal_tests name what)
  get_target_property(sources test_${name} SOURCES)
  list(FILTER sources EXCLUDE REGEX "/cgal/")
  set_property(TARGET test_${name} PROPERTY SOURCES ${sources})
  file(GLOB_RECURSE cgal_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cgal/*.cpp)
  find_package(CGAL QUIET)
  if(NOT CGAL_FOUND)
    message(STATUS "CGAL not found: ${what} is not built")
    return()
  endif()
  set(target test_${name}_cgal)
  add_executable(${target} ${cgal_sources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE plenmor_${name} plenmor_test_support CGAL::CGAL GTest::gtest_main)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${name})
endfunction()
