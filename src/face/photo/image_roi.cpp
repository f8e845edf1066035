/*
 * Cuts a face region out of a photo in two ways. One overload fits a transform between two
 * landmark sets and warps the photo with it, so the face arrives turned and scaled to match the
 * canonical points. The other takes only the mean and spread of the landmarks, cuts an upright
 * square and resizes it, mirroring the photo where the square hangs over the edge. Both leave the
 * photo itself unchanged.
 */
#include "face/photo/image_roi.h"

#include "core/geometry/pose_estimation.h"
#include "face/face_input_limits.h"
#include "face/photo/landmark_statistics.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvilan {

cv::Mat image2roi(const cv::Mat& image, cv::InputArray landmarks, cv::InputArray canonicalLandmarks,
                  const cv::Mat* mask, cv::Mat* maskRoi, cv::Mat* transform, const cv::Size& size) {
    // One matrix, mapping photo pixels to crop pixels, serves the photo, the mask and the caller,
    // so all three agree; going back to the photo needs its inverse.
    const cv::Mat similarity = estimateAffineTransform(landmarks, canonicalLandmarks, false);
    cv::Mat roi;
    cv::warpAffine(image, roi, similarity, size, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(127));
    // Nearest-neighbour sampling keeps the mask to values it already held, where interpolation
    // would blend them along edges.
    if (mask != nullptr && maskRoi != nullptr)
        cv::warpAffine(*mask, *maskRoi, similarity, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    if (transform != nullptr) *transform = similarity;
    return roi;
}

cv::Mat image2roi(const cv::Mat& image, cv::InputArray landmarks, float sizeFactor, float verticalOffset,
                  float referenceSize, const cv::Size& size) {
    // A mirrored border of nothing is never found: OpenCV would loop.
    CHECK(!image.empty());
    const cv::Mat input = landmarks.getMat();
    // The statistics read 68 (x, y) rows; 34 points would also reshape to 68 rows, of one value.
    CHECK(input.depth() == CV_32F && input.isContinuous() && input.total() * input.channels() == 136)
        << "image2roi needs 68 float points, got " << input.total() * input.channels() << " values";
    const LandmarkStatistics stats = landmarkStatistics(input.reshape(1, 68));
    const double spread = stats.spread, mx = stats.meanX, my = stats.meanY;
    // The offset grows with the photo, not the face: a longer side of 4000, a verticalOffset of 50
    // and a referenceSize of 1000 move the centre down by 200 pixels.
    const float shift = static_cast<float>(std::max(image.rows, image.cols)) * verticalOffset / referenceSize;
    const double cy = my + shift;
    // The square's corner and side become ints below.
    const double limit = 1 << 28;
    // A NaN mean or spread makes a comparison false and so fails here too, before anything is
    // converted to int.
    CHECK(std::fabs(mx) < limit && std::fabs(cy) < limit && spread * sizeFactor < limit)
        << "image2roi: no square for the landmarks' mean (" << mx << ", " << cy << ") and side "
        << spread * sizeFactor;
    const int side = static_cast<int>(std::lround(spread * sizeFactor));
    const int x0 = static_cast<int>(mx - side / 2.0), y0 = static_cast<int>(cy - side / 2.0);
    LOG(INFO) << "roi: " << "[" << side << " x " << side << " from (" << x0 << ", " << y0 << ")]";
    // The largest overhang on any side, or 0. A square of side 400 at (-50, 100) in a 1000 x 800
    // photo gives 50. That border goes on all four sides, so adding it to both coordinates moves
    // the square to (0, 150) in the padded image.
    const int border = std::max({0, -x0, -y0, x0 + side - image.cols, y0 + side - image.rows});
    // The padded copy grows with the border on every side, so this bounds its memory before it is
    // allocated.
    CHECK(int64_t(border) <= int64_t(kMaxBorderInPhotoSides) * std::max(image.cols, image.rows))
        << "image2roi: the square [" << side << " x " << side << " from (" << x0 << ", " << y0
        << ")] lies too far outside the " << image.cols << " x " << image.rows << " image";
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, border, border, border, border, cv::BORDER_REFLECT_101);
    cv::Mat out;
    cv::resize(padded(cv::Rect(x0 + border, y0 + border, side, side)), out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

}  // namespace korvilan
