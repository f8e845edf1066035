#include "pipeline/animated_face/texture/blending_weights.h"

#include "foundation/check_expanded.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvilan {

void computeBlendingWeights(const cv::Mat& mask, cv::Mat& weights, float radius, bool invert) {
    CHECK(mask.type() == CV_8UC1) << "the coverage mask must be 8-bit single-channel";
    cv::Mat distances;
    cv::distanceTransform(mask, distances, cv::DIST_L2, 3, CV_32F);
    CHECK_EXPANDED(distances.type() == CV_32FC1);
    weights.create(mask.size(), CV_32FC1);
    for (int y = 0; y < mask.rows; ++y) {
        const float* d = distances.ptr<float>(y);
        float* w = weights.ptr<float>(y);
        for (int x = 0; x < mask.cols; ++x) {
            const float ratio = d[x] / radius;
            const float weight = std::isnan(ratio) ? 1.0f : std::min(ratio, 1.0f);
            w[x] = invert ? 1.0f - weight : weight;
        }
    }
}

}  // namespace korvilan
