// Based on: Weiszfeld. Sur le point pour lequel la somme des distances de n points donnés est
// minimum. 1937 (the geometric median of the skin colours).
#include "texturing/colours/colour_estimation.h"

#include "face/masks/face_masks.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kWeiszfeldPasses = 10;
// Colour distance in 8-bit units below which a pixel is skipped. It keeps 1 / d at 0.2 or less, so
// a pixel equal to the estimate never divides by zero.
constexpr double kNearColour = 5.0;

cv::Mat skinLookupTable() {
    cv::Mat table = cv::Mat::zeros(256, 256, CV_8UC1);
    // The centre is (x, y) = (Cb, Cr), so rows of the table are Cr and columns are Cb. Lookups
    // must index it as (Cr, Cb), the order of channels 1 and 2 after COLOR_BGR2YCrCb.
    cv::ellipse(table, cv::Point(113, 155), cv::Size(23, 15), 43.0, 0.0, 360.0, cv::Scalar(255), -1, cv::LINE_8, 0);
    return table;
}

// The (key, pixel index) pairs of the masked pixels, sorted by key, then index.
std::vector<std::pair<int, int>> sortedPixels(const cv::Mat& image, const cv::Mat& mask, int blueFactor, int sign) {
    std::vector<std::pair<int, int>> pairs;
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3b* p = image.ptr<cv::Vec3b>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            // A sign of -1 puts the brightest pixels first in the ascending sort: with blue factor
            // 3, (200, 210, 220) gets -1030 and comes before (100, 100, 100) with -500. The
            // row-major index breaks ties, so the order is the same on each run.
            if (m[x] != 0) pairs.emplace_back(sign * (blueFactor * p[x][0] + p[x][1] + p[x][2]), y * image.cols + x);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Mean colour of pairs [begin, end); NaN (0 / 0) when empty.
cv::Scalar meanOf(const cv::Mat& image, const std::vector<std::pair<int, int>>& pairs, size_t begin, size_t end) {
    float sum[3] = {0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
        // Undoes y * cols + x, so `image` must have the width of the one the pairs were built
        // from.
        const cv::Vec3b& p = image.at<cv::Vec3b>(pairs[i].second / image.cols, pairs[i].second % image.cols);
        for (int c = 0; c < 3; ++c) sum[c] += float(p[c]);
    }
    const float count = float(end > begin ? end - begin : 0);
    return cv::Scalar(sum[0] / count, sum[1] / count, sum[2] / count, 0);
}

}  // namespace

void computeSkinMask(const cv::Mat& image, cv::Mat& mask) {
    // Built on the first call and only read afterwards.
    static const cv::Mat table = skinLookupTable();
    CHECK_EXPANDED(image.type() == CV_8UC3);
    cv::Mat ycrcb;
    cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
    mask = cv::Mat::zeros(image.size(), CV_8UC1);
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3b* p = ycrcb.ptr<cv::Vec3b>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (table.at<uchar>(p[x][1], p[x][2]) != 0) m[x] = 255;
        }
    }
}

cv::Scalar computeSkinColor(const cv::Mat& image, const std::vector<cv::Point_<float>>* landmarks, cv::Mat& mask) {
    computeSkinMask(image, mask);
    if (landmarks != nullptr) {
        std::vector<cv::Point> rounded;
        for (const auto& p : *landmarks) rounded.emplace_back(cvRound(p.x), cvRound(p.y));
        cv::Mat face = cv::Mat::zeros(image.size(), CV_8UC1);
        fillInternalFaceMask(face, rounded, 8);
        const cv::Mat both = mask & face;
        // With 100 or more common pixels the intersection is used. Below that the union takes
        // over, so a face whose skin misses the ellipse still contributes its polygon.
        mask = cv::countNonZero(both) > 99 ? both : (mask | face);
    }
    // The masked mean is the starting point of the passes; its fourth component is 0 for a
    // three-channel image.
    cv::Scalar colour = cv::mean(image, mask);
    if (cv::countNonZero(mask) == 0) return colour;
    for (int pass = 0; pass < kWeiszfeldPasses; ++pass) {
        double sum[3] = {0, 0, 0}, weights = 0;
        for (int y = 0; y < image.rows; ++y) {
            const cv::Vec3b* p = image.ptr<cv::Vec3b>(y);
            const uchar* m = mask.ptr<uchar>(y);
            for (int x = 0; x < image.cols; ++x) {
                if (m[x] == 0) continue;
                const double d0 = p[x][0] - colour[0], d1 = p[x][1] - colour[1], d2 = p[x][2] - colour[2];
                const double d = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2 + colour[3] * colour[3]);
                if (d < kNearColour) continue;
                // Weighting by 1 / d makes outliers count less: a pixel at distance 10 weighs 0.1,
                // one at distance 40 only 0.025. Dividing by the summed weights below turns the
                // sums into the next estimate.
                for (int c = 0; c < 3; ++c) sum[c] += p[x][c] / d;
                weights += 1.0 / d;
            }
        }
        // Ends with the current estimate when too little weight is left, which also avoids
        // dividing by zero. As a weight is at most 0.2, fewer than five contributing pixels always
        // stop here; at distance 50 it takes about fifty to go on.
        if (weights < 1.0) break;
        colour = cv::Scalar(sum[0] / weights, sum[1] / weights, sum[2] / weights, 0);
    }
    return colour;
}

void computeEyeColors(const cv::Mat& image, const std::vector<cv::Point_<float>>& landmarks, cv::Scalar* iris,
                      cv::Scalar* sclera) {
    // The highest index read is 42 + 5 = 47.
    CHECK(landmarks.size() >= 48) << "the eyes need the 68-point layout";
    CHECK_EXPANDED(image.type() == CV_8UC3);
    cv::Mat scleraMask = cv::Mat::zeros(image.size(), CV_8UC1), irisMask = scleraMask.clone();
    // Both eyes draw into the same two masks, so their pixels are pooled and one usable eye is
    // enough for a result.
    for (const size_t first : {size_t(36), size_t(42)}) {
        // A missing landmark (NaN) leaves its eye out.
        if (!std::all_of(landmarks.begin() + long(first), landmarks.begin() + long(first) + 6,
                         [](const cv::Point_<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y); })) {
            continue;
        }
        cv::Point e[6];
        for (size_t i = 0; i < 6; ++i) e[i] = cv::Point(cvRound(landmarks[first + i].x), cvRound(landmarks[first + i].y));
        // The six points run round the eye, with e[0] and e[3] as its corners. The quadrilateral
        // lists 1, 2, 4, 5 in that order to stay convex; it shares the edges 1-5 and 2-4 with the
        // triangles, so pixels there can fall in both masks.
        const cv::Point corner0[] = {e[0], e[1], e[5]}, middle[] = {e[1], e[2], e[4], e[5]}, corner1[] = {e[2], e[3], e[4]};
        cv::fillConvexPoly(scleraMask, corner0, 3, cv::Scalar(255), cv::LINE_8, 0);
        cv::fillConvexPoly(irisMask, middle, 4, cv::Scalar(255), cv::LINE_8, 0);
        cv::fillConvexPoly(scleraMask, corner1, 3, cv::Scalar(255), cv::LINE_8, 0);
    }
    if (sclera != nullptr) {
        // Counting blue three times ranks greyish white above warm tones: (190, 200, 200) scores
        // 970 and (120, 220, 255) 835, though its plain sum is larger. The integer division takes
        // 5 of 100 pixels and none of 19, which gives NaN.
        const auto pairs = sortedPixels(image, scleraMask, 3, -1);
        *sclera = meanOf(image, pairs, 0, pairs.size() / 20);
    }
    if (iris != nullptr) {
        const auto pairs = sortedPixels(image, irisMask, 1, 1);
        const float n = float(pairs.size());
        // Both ends are rounded: 10 pixels give ranks 4 and 5, and a single pixel gives itself,
        // but two give the empty range [1, 1) and so NaN.
        const size_t begin = size_t(std::lrint(0.4f * n)), end = size_t(std::lrint(0.6f * n));
        *iris = meanOf(image, pairs, begin, end);
    }
}

void saveColor8UC3(Json::Value& value, const cv::Scalar& color) {
    // NaN, as computeEyeColors returns for too few pixels, is caught before the cast, which has no
    // meaningful integer for it. Other values round, then clamp: 254.6 becomes 255 and -3 becomes
    // 0.
    const auto channel = [](double v) { return std::isnan(v) ? 0 : int(cv::saturate_cast<uchar>(v)); };
    value = Json::Value(Json::objectValue);
    value["blue"] = channel(color[0]);
    value["green"] = channel(color[1]);
    value["red"] = channel(color[2]);
}
