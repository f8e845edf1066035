/*
 * Answers size questions by running the kernels' own extent code, so no second copy of the
 * formulas has to be kept in step.
 */
#include "nn/conv_output_shape.h"

#include "nn/conv_gemm.h"
#include "nn/deformable_conv.h"

conv_extent fast_conv_output(unsigned long width, unsigned long height, unsigned long kw,
                             unsigned long kh, unsigned long stride_x, unsigned long stride_y,
                             int valid) {
    // No pads are taken because conv_output_size does not depend on them. Width 7, kernel 3 and
    // stride 1 give 5 when valid is 1, and 7 for any other value.
    return {conv_output_size(width, kw, stride_x, valid == 1),
            conv_output_size(height, kh, stride_y, valid == 1)};
}

conv_extent fast_dconv_output(unsigned long width, unsigned long height, unsigned long kw,
                              unsigned long kh, unsigned long stride_x, unsigned long stride_y,
                              unsigned long pad_x, unsigned long pad_y) {
    // The operand reads nothing when it is built; its extent is the one the kernel writes.
    const dconv_image_mat operand(nullptr, nullptr, 1, width, height, kw, kh, stride_x, stride_y,
                                  pad_x, pad_y, 0, 1);
    return {operand.out_width, operand.out_height};
}
