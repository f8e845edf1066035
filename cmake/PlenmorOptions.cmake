# Compiler settings shared by every target of the project.
# Results must not depend on the compiler's choice to fuse multiply-adds: scalar code is
# built with contraction off, and SIMD kernels opt into their ISA per file with target
# attributes, never through -march.
add_compile_options(
  -Wall -Wextra -Wno-unused-parameter
  -ffp-contract=off
  -fno-strict-aliasing
)

if(PLENMOR_SANITIZE)
  add_compile_options(-fsanitize=${PLENMOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PLENMOR_SANITIZE})
endif()
