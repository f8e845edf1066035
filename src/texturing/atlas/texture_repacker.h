// Copies chosen rectangles of a texture into a new atlas and moves texture coordinates (in
// texture pixels, x the column) with them.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

struct TextureRepacker {
    std::vector<cv::Rect> srcRects;  // in the input texture
    std::vector<cv::Rect> dstRects;  // in the atlas, paired with srcRects by index
    cv::Size dstSize;                // the atlas
    cv::Point2d fallbackUv;          // every corner of a face that leaves all source rectangles

    // The atlas: zeros of dstSize and the input's type, then each pair in order copied (equal
    // sizes) or resized bicubically into place, later pairs over earlier ones. A rectangle that
    // leaves its image raises OpenCV's region assertion; unequal list lengths fail a check.
    void repackTexture(cv::Mat& texture) const;
    // Each point moves by the first source rectangle that holds it (0 <= x - rx <= w - 1, and
    // alike for y) into its destination rectangle; a face with a point in none gets fallbackUv
    // at every corner.
    void repackUvMapping(std::vector<std::vector<cv::Point2d>>& uvMapping) const;
};
