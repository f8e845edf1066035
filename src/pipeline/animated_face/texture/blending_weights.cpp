#include "pipeline/animated_face/texture/blending_weights.h"

#include "foundation/check_expanded.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

// The 3 x 3 mask's shortest step: a distance below the radius comes from an uncovered pixel at
// most radius / 0.955 rows away, along a path within those rows.
constexpr double kShortestStep = 0.955;

void weighRows(const cv::Mat& distances, int firstRow, int rows, float radius, bool invert, cv::Mat& weights,
               int firstWeightRow) {
    for (int y = 0; y < rows; ++y) {
        const float* d = distances.ptr<float>(firstRow + y);
        float* w = weights.ptr<float>(firstWeightRow + y);
        for (int x = 0; x < distances.cols; ++x) {
            const float ratio = d[x] / radius;
            const float weight = std::isnan(ratio) ? 1.0f : std::min(ratio, 1.0f);
            w[x] = invert ? 1.0f - weight : weight;
        }
    }
}

cv::Mat distancesOf(const cv::Mat& mask) {
    cv::Mat distances;
    cv::distanceTransform(mask, distances, cv::DIST_L2, 3, CV_32F);
    CHECK_EXPANDED(distances.type() == CV_32FC1);
    return distances;
}

}  // namespace

void computeBlendingWeights(const cv::Mat& mask, cv::Mat& weights, float radius, bool invert) {
    CHECK(mask.type() == CV_8UC1) << "the coverage mask must be 8-bit single-channel";
    weights.create(mask.size(), CV_32FC1);
    // Bands of rows with margins of radius / 0.955 rows each side: inside a band the distances
    // below the radius are those of the whole mask (the mask's border counts as far away, as at
    // the band's cut), and those at or above it stay there, so every weight is the same. Other
    // radii (none, negative) weigh every distance, and one thread gains nothing from the margins'
    // extra rows: the mask in one piece.
    const int threads = cv::getNumThreads();
    const double reach = std::ceil(double(radius) / kShortestStep) + 2.0;
    const int margin = radius > 0.0f && reach < mask.rows ? int(reach) : mask.rows;
    const int bandRows = std::max(2 * margin, (mask.rows + threads - 1) / std::max(threads, 1));
    const int bands = threads > 1 ? (mask.rows + bandRows - 1) / std::max(bandRows, 1) : 1;
    if (bands < 2) {
        weighRows(distancesOf(mask), 0, mask.rows, radius, invert, weights, 0);
        return;
    }
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            const int first = band * bandRows, last = std::min(mask.rows, first + bandRows);
            const int top = std::max(0, first - margin), bottom = std::min(mask.rows, last + margin);
            const cv::Mat distances = distancesOf(mask.rowRange(top, bottom));
            weighRows(distances, first - top, last - first, radius, invert, weights, first);
        }
    }, bands);
}

}  // namespace korvilan
