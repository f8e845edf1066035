// Output extents of the two convolution kernels, taken from the kernels' own rules, for
// callers that size buffers or check layer geometry before calling them: a check written
// against these can never disagree with what fast_conv and fast_dconv write.
#pragma once

struct conv_extent {
    unsigned long width;
    unsigned long height;
};

// fast_conv's output for a width x height input: conv_output_size on each axis, "valid"
// exactly when valid == 1 (the int fast_conv takes). Strides must be at least 1.
conv_extent fast_conv_output(unsigned long width, unsigned long height, unsigned long kw,
                             unsigned long kh, unsigned long stride_x, unsigned long stride_y,
                             int valid);

// fast_dconv's output, as its sampling operand computes it from the kernel, strides and left
// and top pads. Strides must be at least 1.
conv_extent fast_dconv_output(unsigned long width, unsigned long height, unsigned long kw,
                              unsigned long kh, unsigned long stride_x, unsigned long stride_y,
                              unsigned long pad_x, unsigned long pad_y);
