#include "pipeline/animated_face/texture/blending_weights.h"

#include "foundation/check_expanded.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvilan {

namespace {

// The 3 x 3 mask's shortest step: an uncovered pixel ceil(radius / 0.955) rows or columns away
// (or more) is at least the radius away, and any nearer one is reached along a path that stays
// within the rows and columns between the two.
constexpr double kShortestStep = 0.955;
// Rows of weight 1 (or 0) are written in pieces of this many rows.
constexpr int kFillRows = 64;

// A rectangle of the weights, [y0, y1) x [x0, x1); `fill` ones take the value of pixels far
// from every uncovered one, the others come from the distances of the rectangle grown by the
// margin.
struct Piece {
    int y0, y1, x0, x1;
    bool fill;
};

float weightOf(float distance, float radius, bool invert) {
    const float ratio = distance / radius;
    const float weight = std::isnan(ratio) ? 1.0f : std::min(ratio, 1.0f);
    return invert ? 1.0f - weight : weight;
}

// Weights of `rows` x `cols` pixels from the distances at (firstX, firstY) into the weights at
// (weightX, weightY).
void weighRows(const cv::Mat& distances, int firstY, int firstX, int rows, int cols, float radius, bool invert,
               cv::Mat& weights, int weightY, int weightX) {
    for (int y = 0; y < rows; ++y) {
        const float* d = distances.ptr<float>(firstY + y) + firstX;
        float* w = weights.ptr<float>(weightY + y) + weightX;
        for (int x = 0; x < cols; ++x) w[x] = weightOf(d[x], radius, invert);
    }
}

cv::Mat distancesOf(const cv::Mat& mask) {
    cv::Mat distances;
    cv::distanceTransform(mask, distances, cv::DIST_L2, 3, CV_32F);
    CHECK_EXPANDED(distances.type() == CV_32FC1);
    return distances;
}

// Whether each row of `mask` holds an uncovered pixel.
std::vector<unsigned char> rowsWithUncovered(const cv::Mat& mask) {
    std::vector<unsigned char> uncovered(size_t(mask.rows));
    cv::parallel_for_(cv::Range(0, mask.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            uncovered[size_t(y)] = std::memchr(mask.ptr(y), 0, size_t(mask.cols)) != nullptr ? 1 : 0;
        }
    });
    return uncovered;
}

// [0, count) cut into at most `parts` even parts of at least `least` each (two margins: shorter
// parts cost more in margins than they share out); one part when count is below that.
std::vector<int> splitPoints(int count, int least, int parts) {
    const int n = std::max(1, std::min(parts, count / std::max(least, 1)));
    std::vector<int> points;
    for (int p = 0; p <= n; ++p) points.push_back(int(int64_t(count) * p / n));
    return points;
}

// Runs of rows that lie within `margin` rows of an uncovered pixel, cut into rectangles that
// share the threads out (row bands, then columns when the bands are fewer than the threads),
// and the other rows as fills.
std::vector<Piece> piecesOf(const cv::Mat& mask, int margin, int threads) {
    const std::vector<unsigned char> uncovered = rowsWithUncovered(mask);
    // near[y]: an uncovered pixel in rows [y - margin, y + margin].
    std::vector<int> before(size_t(mask.rows) + 1, 0);
    for (int y = 0; y < mask.rows; ++y) before[size_t(y) + 1] = before[size_t(y)] + uncovered[size_t(y)];
    const auto near = [&](int y) {
        const int top = std::max(0, y - margin), bottom = std::min(mask.rows, y + margin + 1);
        return before[size_t(bottom)] > before[size_t(top)];
    };
    std::vector<Piece> pieces, fills;
    for (int y = 0; y < mask.rows;) {
        const bool weighed = near(y);
        int end = y + 1;
        while (end < mask.rows && near(end) == weighed) ++end;
        if (weighed) {
            const std::vector<int> bands = splitPoints(end - y, 2 * margin, threads);
            const int bandCount = int(bands.size()) - 1;
            const std::vector<int> tiles = splitPoints(mask.cols, 2 * margin, threads / bandCount);
            for (int b = 0; b < bandCount; ++b) {
                for (size_t t = 0; t + 1 < tiles.size(); ++t) {
                    pieces.push_back({y + bands[size_t(b)], y + bands[size_t(b) + 1], tiles[t], tiles[t + 1], false});
                }
            }
        } else {
            for (int first = y; first < end; first += kFillRows) {
                fills.push_back({first, std::min(end, first + kFillRows), 0, mask.cols, true});
            }
        }
        y = end;
    }
    // The distance transforms first: they are the long tasks.
    pieces.insert(pieces.end(), fills.begin(), fills.end());
    return pieces;
}

}  // namespace

void computeBlendingWeights(const cv::Mat& mask, cv::Mat& weights, float radius, bool invert) {
    CHECK(mask.type() == CV_8UC1) << "the coverage mask must be 8-bit single-channel";
    weights.create(mask.size(), CV_32FC1);
    // Inside a rectangle grown by a margin of ceil(radius / 0.955) rows and columns each side,
    // the distances below the radius are those of the whole mask (the mask's border counts as
    // far away, as at the rectangle's cuts), and those at or above it stay there, so every
    // weight is the same; rows with no uncovered pixel within the margin weigh 1 without a
    // transform. Other radii (none, negative) weigh every distance: the mask in one piece.
    if (mask.empty()) return;
    const double reach = std::ceil(double(radius) / kShortestStep);
    if (!(radius > 0.0f) || !(reach < std::max(mask.rows, mask.cols))) {
        weighRows(distancesOf(mask), 0, 0, mask.rows, mask.cols, radius, invert, weights, 0, 0);
        return;
    }
    const int margin = int(reach);
    const float far = weightOf(radius, radius, invert);
    const std::vector<Piece> pieces = piecesOf(mask, margin, std::max(cv::getNumThreads(), 1));
    cv::parallel_for_(cv::Range(0, int(pieces.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const Piece& p = pieces[size_t(k)];
            if (p.fill) {
                for (int y = p.y0; y < p.y1; ++y) std::fill_n(weights.ptr<float>(y), mask.cols, far);
                continue;
            }
            const int top = std::max(0, p.y0 - margin), bottom = std::min(mask.rows, p.y1 + margin);
            const int left = std::max(0, p.x0 - margin), right = std::min(mask.cols, p.x1 + margin);
            const cv::Mat distances = distancesOf(mask(cv::Range(top, bottom), cv::Range(left, right)));
            weighRows(distances, p.y0 - top, p.x0 - left, p.y1 - p.y0, p.x1 - p.x0, radius, invert, weights, p.y0,
                      p.x0);
        }
    }, double(pieces.size()));
}

}  // namespace korvilan
