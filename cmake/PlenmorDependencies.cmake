# Third-party libraries, all from Debian packages (see scripts/deps.sh).
find_package(Threads REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d dnn highgui objdetect rgbd)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)

pkg_check_modules(GLOG REQUIRED IMPORTED_TARGET libglog)
pkg_check_modules(GFLAGS REQUIRED IMPORTED_TARGET gflags)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(FLANN REQUIRED IMPORTED_TARGET flann)
pkg_check_modules(DLIB REQUIRED IMPORTED_TARGET dlib-1)
# dlib's .pc names BLAS, LAPACK and its image libraries by path, which the imported target
# passes as options ahead of the objects, where the linker drops them: link them as libraries.
set_property(TARGET PkgConfig::DLIB APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${DLIB_LDFLAGS_OTHER})

# Test-only and benchmark-only packages (scripts/deps.sh test, bench): without them the
# tests or benchmarks are left out and the library and tools still build.
if(PLENMOR_BUILD_TESTS OR PLENMOR_BUILD_BENCH)
  find_package(GTest QUIET)
endif()
if(PLENMOR_BUILD_TESTS AND NOT GTest_FOUND)
  message(WARNING "GoogleTest not found: tests left out (bash scripts/deps.sh test installs it)")
  set(PLENMOR_BUILD_TESTS OFF)
endif()
if(PLENMOR_BUILD_BENCH)
  find_package(benchmark QUIET)
  # Some benchmarks build their fixtures with the tests' support library.
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest not found: benchmarks left out (bash scripts/bench.sh installs it)")
    set(PLENMOR_BUILD_BENCH OFF)
  elseif(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: benchmarks left out (bash scripts/bench.sh installs it)")
    set(PLENMOR_BUILD_BENCH OFF)
  endif()
endif()
