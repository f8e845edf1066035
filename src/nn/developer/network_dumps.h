// Developer checks of the CPU networks: network files made from per-layer tensor dumps
// written outside the library (each layer's parameters, input, weights, bias and output),
// and runs of the three networks on them in reference mode, where every layer prints how far
// its input is from the dumped one. Not part of the shipped library: linked by developer
// programs, and exported from libplenmor_2.so only in builds with PLENMOR_DEVELOPER_CHECKS.
//
// Dumps live in <folder>/tmp, numbered d = 0, 1, 2, ... without gaps, one of:
//   conv<d>.bin   parameter block, tensor set (input, weights, bias), tensor set (output)
//   dconv<d>.bin  parameter block, tensor set (input, offsets, weights, bias), tensor set (output)
//   fc<d>.bin     tensor set (input, weights, bias), tensor set (output)
// Parameter block: four tuples, each an int32 count (2) and that many int64 values (kernel
// height and width, stride, an unused pair, pad), then three int32 (filter count, unused,
// offset groups). Tensor set: int64 count, then per tensor int32 d (at most 4), d int64
// dimensions, and their product of floats. Four-dimensional tensors are (batch, channels,
// height, width).
#pragma once

#include "plenmor_2/export.h"

#include <cstdint>
#include <istream>
#include <vector>

// Reads one tensor set: dims gets four entries per tensor (missing trailing ones 1), data one
// array per tensor. A set cut short or with more than 4 dimensions, negative dimensions or
// more values than the stream holds fails a check naming it.
PLENMOR_EXPORT void readTensorFile(std::istream& in, std::vector<int64_t>& dims,
                                   std::vector<std::vector<float>>& data);

// Converts the dumps of folder into the network file <folder>/<name>.bin and the reference
// inputs <folder>/netin.bin (the input of every non-deformable record, in order). mode 0 keeps
// float weights, 1 and 2 store 8- and 16-bit codes (quantise_weights). Writes nothing else
// and nowhere else. A folder whose index 0 has no dump gives an empty network; a dump that is
// cut short or describes a record the engine rejects, and files that cannot be written, fail
// checks, as do a null or empty folder, a null name, a name with a ".." piece or one naming
// netin.bin, and a mode outside 0 .. 2, before anything is written.
PLENMOR_EXPORT void writeNetworkFromDumps(const char* folder, int mode, const char* name);

// Each converts the dumps of folder (float weights for the head network, 8-bit codes for the
// hair networks) and runs the network on <folder>/input_roi.png in reference mode. The hair
// classifier also reads <folder>/mask.png; the segmenter writes its 8-bit mask to
// <folder>/mask_out.png. Missing images fail checks.
PLENMOR_EXPORT void mxnet_head_test(const char* folder);
PLENMOR_EXPORT void mxnet_seg_test_full(const char* folder);
PLENMOR_EXPORT void mxnet_cl_test_full(const char* folder);
