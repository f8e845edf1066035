// The padded texture of a cylinder mesh: the network's texture wrapped round by a strip on
// each side, extended upwards and downwards, closed by a band of one colour and optionally
// placed in a 1024 x 1024 atlas.
#pragma once

#include <opencv2/core.hpp>

// For a W x H texture, P = W * padFraction (rounded) and B = padRows, `padded` becomes, top to
// bottom: B copies of the first wrapped row; the wrapped texture (its last P columns, the
// texture, its first P columns); B copies of the last wrapped row; B rows of the band colour.
// The band is the geometric median of the last two rows' first three channels (alpha 0) with
// `fillPadWithMedian`, else all zero. `padToAtlas` adds zero columns on the right and as many
// zero rows at the bottom up to a width of 1024; a width already at 1024 or more logs
// "invalid pad: <g>" and stays. The median needs an 8-bit texture of 3 or 4 channels (failed
// check otherwise); a padFraction outside 0..1 or an empty texture is OpenCV's error.
void fillTexture(cv::Mat& padded, const cv::Mat& texture, bool fillPadWithMedian, float padFraction, int padRows,
                 bool padToAtlas);
