// A face mask from the segmentation network, run on a landmark-centred square of the photo.
#include "face/segmentation/face_segmentation.h"

#include "core/image/debug_drawing.h"
#include "face/face_input_limits.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace {

std::string rectText(const cv::Rect& r) {
    std::ostringstream text;
    text << "[" << r.width << " x " << r.height << " from (" << r.x << ", " << r.y << ")]";
    return text.str();
}

std::string sizeText(const cv::Size& s) {
    std::ostringstream text;
    text << "[" << s.width << " x " << s.height << "]";
    return text.str();
}

// A 1 x 1 x H x W blob as its H x W plane; other shapes as they are.
cv::Mat maskPlane(const cv::Mat& prediction) {
    // The returned plane is only a header over the blob's data, with no copy made, so it must not
    // outlive `prediction`. The cast is needed by the constructor; the sole use here reads from
    // the plane.
    if (prediction.dims == 4 && prediction.size[0] == 1 && prediction.size[1] == 1)
        return cv::Mat(prediction.size[2], prediction.size[3], prediction.type(), const_cast<uchar*>(prediction.ptr()));
    return prediction;
}

// Copies as much of `src` as fits into `dst` with its top-left corner at `corner`; rounding of
// the scaled sizes may leave a pixel over at the edge.
void copyClipped(const cv::Mat& src, cv::Mat& dst, cv::Point corner) {
    // Intersecting with the destination handles overhang on any side. With a corner of (-3, 0),
    // the target starts at column 0 and the source is read from its column 3.
    const cv::Rect target = cv::Rect(corner, src.size()) & cv::Rect(0, 0, dst.cols, dst.rows);
    if (target.empty()) return;
    src(cv::Rect(target.tl() - corner, target.size())).copyTo(dst(target));
}

}  // namespace

void segmentFace(korvilan::DnnManager& manager, const cv::Mat& image, const std::vector<cv::Point_<float>>& landmarks,
                 cv::Mat& segmentedImage, cv::Mat& faceMask, const SegmentationParams& params) {
    CHECK(!image.empty() && image.type() == CV_8UC3) << "the photo must be 8-bit with three channels";
    CHECK(landmarks.size() >= 2) << "the face region needs at least two landmarks, got " << landmarks.size();
    CHECK(params.networkInputSize > 0 && params.outputHeight > 0)
        << "the network input side and the output height must be positive";
    // Views the points as an N x 2 float matrix without copying, relying on each point being two
    // adjacent floats; the matrix is only read.
    const cv::Mat samples(static_cast<int>(landmarks.size()), 2, CV_32F,
                          const_cast<void*>(static_cast<const void*>(landmarks.data())));
    CHECK(cv::checkRange(samples)) << "the landmarks hold values that are not finite";
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(samples, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_SCALE | cv::COVAR_ROWS, CV_64F);
    CHECK_EQ(mean.type(), CV_64FC1);
    // Uncorrelated variances of 1600 and 2500 have the determinant 4000000, whose fourth root is
    // about 44.7; with the default roiScale of 4 the side becomes 179 pixels.
    const double spread = std::sqrt(std::sqrt(cv::determinant(covariance)));
    const double sideValue = spread * params.roiScale;
    const int64_t maxSide = std::max(image.cols, image.rows);
    // Landmarks on one line have a determinant of zero, or a tiny one of either sign after
    // rounding: the side is then too small or not a number, and is refused here. The upper bound
    // limits the region to three times the longer photo side.
    CHECK(std::isfinite(sideValue) && sideValue >= 0.5 && sideValue <= double(3 * maxSide))
        << "a face region of side " << sideValue << " does not fit the " << image.cols << " x " << image.rows
        << " photo";
    const int side = cvRound(sideValue);
    const cv::Rect region(cvRound(mean.at<double>(0, 0)) - side / 2, cvRound(mean.at<double>(0, 1)) - side / 2, side,
                          side);
    LOG(INFO) << "learning roi: " << rectText(region);
    // A region that misses the photo would show the network nothing but black padding.
    CHECK(!(region & cv::Rect(0, 0, image.cols, image.rows)).empty())
        << "the face region " << rectText(region) << " misses the " << image.cols << " x " << image.rows << " photo";

    // The largest overhang of the region on any side, or 0; a region that starts at x = -40 and
    // stays inside elsewhere gives 40. The sums are 64-bit so that they cannot overflow before the
    // limit is checked.
    const int64_t p = std::max({int64_t(0), int64_t(-region.x), int64_t(-region.y),
                                int64_t(region.x) + side - image.cols, int64_t(region.y) + side - image.rows});
    CHECK(p <= int64_t(korvilan::kMaxBorderInPhotoSides) * maxSide)
        << "the face region " << rectText(region) << " lies too far outside the photo";
    // One padding width serves all four sides, and the mask canvas and the scaled mask below use
    // it again to get from padded coordinates to photo coordinates.
    const int pad = static_cast<int>(p);
    cv::Mat padded = image;
    cv::Rect padRegion = region;
    if (pad > 0) {
        cv::copyMakeBorder(image, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        padRegion += cv::Point(pad, pad);
    }
    // A view into the padded image, or into the caller's photo when no padding was needed; it is
    // only read.
    const cv::Mat roi = padded(padRegion);

    const double f = static_cast<double>(params.networkInputSize) / side;
    cv::Mat resized;
    cv::resize(roi, resized, cv::Size(), f, f, cv::INTER_LINEAR);

    korvilan::DnnConfig config;
    config.modelName = "segmentation";
    config.serverAddress = params.serverAddress;
    cv::Mat input, prediction;
    resized.convertTo(input, CV_32FC3, 1.0 / 255);
    manager.dnnPredict(input, config, prediction);
    CHECK(!prediction.empty()) << "the segmentation network gave no output";
    cv::Mat segmentationMask;
    // Stretches the network's 0 to 1 onto 0 to 255; values outside that range saturate.
    maskPlane(prediction).convertTo(segmentationMask, CV_8U, 255);
    LOG(INFO) << segmentationMask.rows << " " << segmentationMask.cols;
    CHECK(segmentationMask.dims == 2 && segmentationMask.channels() == 1)
        << "the segmentation network must give one plane, got " << segmentationMask.channels() << " channels";
    // The later scaling by g / f assumes a mask of exactly the network input's size, so one of
    // another size is brought to it first.
    if (segmentationMask.size() != resized.size()) {
        LOG(WARNING) << "segmentation mask has different size: " << sizeText(resized.size()) << " vs "
                     << sizeText(segmentationMask.size());
        cv::resize(segmentationMask, segmentationMask, resized.size(), 0, 0, cv::INTER_LINEAR);
    }
    CHECK(!segmentationMask.empty());

    // Scaled back to the region's own size, so a rounding of the network size cannot leave it.
    cv::Mat canvas = cv::Mat::zeros(image.rows + 2 * pad, image.cols + 2 * pad, CV_8U);
    cv::Mat regionMask;
    cv::resize(segmentationMask, regionMask, padRegion.size(), 0, 0, cv::INTER_LINEAR);
    regionMask.copyTo(canvas(padRegion));
    LOG(INFO) << canvas.cols << " " << canvas.rows;
    LOG(INFO) << image.cols << " " << image.rows;
    LOG(INFO) << pad;
    // Cuts the padding off again. The result is a view that keeps the whole canvas alive, and its
    // rows are not contiguous when there was padding.
    faceMask = canvas(cv::Rect(pad, pad, image.cols, image.rows));
    LOG(INFO) << "ok";

    // The second output has its own scale: a photo of 1024 rows with outputHeight 512 gives g =
    // 0.5.
    const double g = static_cast<double>(params.outputHeight) / image.rows;
    cv::resize(image, segmentedImage, cv::Size(), g, g, cv::INTER_LINEAR);
    cv::Mat scaledMask;
    // The mask is f times the size of the photo's region, so g / f brings it straight to the
    // output scale: with f = 2 and g = 0.5 it shrinks to a quarter.
    cv::resize(segmentationMask, scaledMask, cv::Size(), g / f, g / f, cv::INTER_NEAREST);
    cv::Mat extended = cv::Mat::zeros(cvRound((image.rows + 2 * pad) * g), cvRound((image.cols + 2 * pad) * g), CV_8U);
    LOG(INFO) << "extended roi...";
    printMatInfo(extended);
    // The region's corner in the padded photo, scaled to the output. Rounding it down separately
    // from the sizes can push the mask a pixel over the edge, which copyClipped absorbs.
    const cv::Point corner(static_cast<int>(std::floor(padRegion.x * g)), static_cast<int>(std::floor(padRegion.y * g)));
    LOG(INFO) << "roi: " << corner.x << " " << corner.y << " " << scaledMask.cols << " " << scaledMask.rows;
    copyClipped(scaledMask, extended, corner);
    LOG(INFO) << "done.";
    LOG(INFO) << "final mask...";
    LOG(INFO) << extended.rows << " " << extended.cols;
    cv::Mat finalMask = cv::Mat::zeros(segmentedImage.size(), CV_8U);
    // Skips the scaled padding at the top and left; what remains at the right and bottom is
    // clipped by the copy into the final mask.
    const int offset = cvRound(pad * g);
    copyClipped(extended(cv::Rect(offset, offset, extended.cols - offset, extended.rows - offset)), finalMask,
                cv::Point(0, 0));
    LOG(INFO) << "done.";
    // The final mask starts as zeros, so everything outside the region is painted along with the
    // pixels the network put below about one half.
    segmentedImage.setTo(params.backgroundColor, finalMask < 128);
}
