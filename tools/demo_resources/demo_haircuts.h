// Resource haircuts grown from the head template: the scalp above a hairline, lifted off the
// head, with its own texture.
#pragma once

#include "demo_resources/head_template.h"

#include <opencv2/core.hpp>

#include <vector>

namespace demo_resources {

struct HaircutMesh {
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uv;  // per corner, normalised to 0..1
    cv::Mat texture;                                  // CV_8UC4
};

// The template's faces above the hairline (the forehead's in front, `backHairlineY` at the
// sides and back; y grows downwards), lifted by `thickness` away from the head's centre.
HaircutMesh makeHaircut(const HeadTemplate& head, float backHairlineY, float thickness);

}  // namespace demo_resources
