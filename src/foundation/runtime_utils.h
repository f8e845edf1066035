// Small runtime helpers exported for the host: the processor-feature word, a tick
// calibration, an atomic float addition and a few C-stream file functions. Nothing inside
// the library calls them.
#pragma once

#include "plenmor_2/export.h"

#include <cstdint>
#include <cstdio>

// The processor-feature word, set when the library is loaded. This build detects no
// features, so it is 0.
extern PLENMOR_EXPORT int32_t g_cpu_features;
PLENMOR_EXPORT int get_cpu_features();

// OpenCV ticks (cv::getTickCount) that pass while clock() advances by one second of
// processor time. Busy-waits for that second.
PLENMOR_EXPORT int64_t calibrate_ticks();

// Adds `x` to *p with a compare-and-swap loop on the 32-bit word, exactly once, and returns
// the value it stored. Safe against concurrent atomic_add on the same float.
PLENMOR_EXPORT float atomic_add(float* p, float x);

// Number of reads of at most 255 bytes each ending after a newline, so a line of 600 bytes
// counts 3. The stream is rewound to its start afterwards. A null stream counts 0.
PLENMOR_EXPORT int64_t count_lines(FILE* f);

// True when `path` opens for reading ("rt"); the stream is closed at once.
PLENMOR_EXPORT bool file_exists(const char* path);

// Length of the stream's file from its descriptor (the stream's buffer is bypassed); the
// descriptor is left at offset 0. 0 for a null stream, -1 when the descriptor cannot seek.
PLENMOR_EXPORT int64_t file_length(FILE* f);

// Copies the whole file `src` to `dst` (created or truncated). Silently does nothing when
// the source cannot be opened or measured, the buffer cannot be had, or `dst` cannot be
// opened.
PLENMOR_EXPORT void copy_file(char* src, char* dst);
