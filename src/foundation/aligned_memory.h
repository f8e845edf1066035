// Heap blocks at a chosen alignment for the kernels' work buffers, and the plain
// reallocation pair. A block from _aligned_malloc or _aligned_realloc must go back through
// _aligned_free; a block from alloc_realloc through alloc_free.
#pragma once

#include "plenmor_2/export.h"

#include <cstddef>

// A block of at least `size` bytes whose address is a multiple of `alignment`, a power of
// two; 0 and 1 give the heap address plus 16 (16-byte aligned). The 8 bytes just below the
// block hold the heap address, the 8 below those hold `size`. On failure (heap exhausted,
// size overflow, alignment not a power of two) logs "Unable to allocate memory. Bytes
// count: " with the heap request and returns null.
PLENMOR_EXPORT void* _aligned_malloc(size_t size, size_t alignment);

// Frees a block of _aligned_malloc or _aligned_realloc; null does nothing.
PLENMOR_EXPORT void _aligned_free(void* p);

// Null `p` is _aligned_malloc(size, alignment). Otherwise a new block receives the smaller
// of the old block's size and `size`, and the old block is freed. On failure returns null
// and the old block stays valid, unchanged and owned by the caller.
PLENMOR_EXPORT void* _aligned_realloc(void* p, size_t size, size_t alignment);

// malloc(size) for null `p`, else realloc(p, size); null on failure. Note the size first.
PLENMOR_EXPORT void* alloc_realloc(size_t size, void* p);

// free(p).
PLENMOR_EXPORT void alloc_free(void* p);
