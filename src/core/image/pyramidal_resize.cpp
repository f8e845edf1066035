// Halving pyramid as in: P. Burt, E. Adelson. The Laplacian Pyramid as a Compact Image Code.
// IEEE Trans. Communications 31(4), 1983.
#include "core/image/pyramidal_resize.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvilan {

namespace {

// About 2.2e-16, used as an absolute tolerance: matrix entries above 1 have to agree exactly to
// pass the similarity check.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

int roundHalfEven(double value) { return static_cast<int>(std::lrint(value)); }

}  // namespace

// The size comes either from `dsize` with both factors 0, or from the factors with `dsize` 0 x 0.
// The image is halved while it is more than twice the target, then resized once to the exact size,
// because a single large reduction would skip most source pixels with the usual interpolations.
// The result has memory of its own.
cv::Mat resizeImagePyramidal(const cv::Mat& src, const cv::Size_<int>& dsize, double fx, double fy,
                             int interpolation) {
    const cv::Mat& srcImage = src;
    CHECK(srcImage.rows >= 1 && srcImage.cols >= 1);
    cv::Size_<int> finalSize = dsize;
    if (dsize.width != 0 && dsize.height != 0) {
        CHECK(std::fabs(fx) < kEpsilon && std::fabs(fy) < kEpsilon) << "fx and fy must be zero when dst size is positive.";
        CHECK(finalSize.width >= 1 && finalSize.height >= 1);
    } else {
        // Reached also when just one side of `dsize` is 0, which is refused here.
        CHECK(finalSize.width == 0 && finalSize.height == 0);
        CHECK(fx > kEpsilon && fy > kEpsilon) << "fx and fy must be positive when dst size is zero.";
        // Held as doubles so that a size beyond the int range is caught before it is converted.
        const double width = std::round(srcImage.cols * fx), height = std::round(srcImage.rows * fy);
        // The halving loop and cv::resize need a size that exists and fits an int.
        CHECK(width >= 1 && height >= 1 && width <= std::numeric_limits<int>::max() &&
              height <= std::numeric_limits<int>::max())
            << "resizeImagePyramidal: the scaled size " << width << "x" << height << " is out of range.";
        finalSize = cv::Size_<int>(roundHalfEven(srcImage.cols * fx), roundHalfEven(srcImage.rows * fy));
    }
    if (finalSize.width > srcImage.cols || finalSize.height > srcImage.rows) {
        LOG(WARNING) << "resizeImagePyramidal is used to scale up. But pyramidal way was tested to scale down only. "
                        "So cv::resize with given interpolation will be applied once.";
    }
    cv::Mat current = srcImage;
    // Both sides must exceed twice the target. From 1000 x 800 to 200 x 150 the passes give 500 x
    // 400 and 250 x 200; then 150 < 100 fails and the final resize does the rest. When scaling up
    // the loop does not run.
    while (finalSize.height < current.rows * 0.5 && finalSize.width < current.cols * 0.5) {
        // `current` starts out sharing the caller's pixels, so each pass writes to a new matrix.
        cv::Mat halved;
        cv::resize(current, halved, cv::Size(), 0.5, 0.5, interpolation);
        current = halved;
    }
    cv::Mat result;
    cv::resize(current, result, finalSize, 0, 0, interpolation);
    return result;
}

void resizeImagePyramidalIfNecessary(const cv::Mat& src, cv::Mat& dst, const cv::Size_<int>& size) {
    // With equal sizes `dst` shares the pixels of `src`: later writes to one show in the other.
    if (src.size() == size) {
        dst = src;
        return;
    }
    dst = resizeImagePyramidal(src, size, 0, 0, cv::INTER_CUBIC);
}

// Splits the transform in two: a warp by sRT / s, which rotates and shifts at source scale, then a
// pyramidal resize by s. Strong reductions thus get the halving steps, and the shift, divided by s
// first, ends at its intended length.
cv::Mat applySimilarityToImage(const cv::Mat& src, const cv::Mat& sRT, const cv::Size_<int>& dstSize,
                               const cv::Scalar_<double>& borderValue, int interpolation) {
    const cv::Mat& srcImage = src;
    CHECK(!srcImage.empty());
    CHECK(sRT.rows == 2 && sRT.cols == 3);
    CHECK(sRT.type() == CV_64FC1);
    const cv::Mat_<double> m = sRT;
    // A similarity has the form a, -b over b, a in its first two columns, with scale sqrt(a * a +
    // b * b): a = 0.3 and b = 0.4 give 0.5.
    CHECK(std::fabs(m(0, 0) - m(1, 1)) < kEpsilon && std::fabs(m(0, 1) + m(1, 0)) < kEpsilon)
        << "This is not similarity matrix.";
    if (dstSize.width > 0 || dstSize.height > 0) CHECK(dstSize.width > 0 && dstSize.height > 0);
    const double s = std::sqrt(m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1));
    // A zero scale would divide by zero below.
    CHECK(s > kEpsilon && std::isfinite(s)) << "This is not similarity matrix.";

    // Without a destination size the warp keeps the source's size, and whatever it moves outside
    // that area is lost.
    cv::Size intermediate = srcImage.size();
    if (dstSize.width >= 1) {
        CHECK(std::max(dstSize.width, dstSize.height) / s <= std::numeric_limits<int>::max())
            << "applySimilarityToImage: the scale " << s << " is too small for the destination size.";
        // The canvas that s scales to the destination: 100 x 50 with s = 0.5 needs 200 x 100.
        intermediate = cv::Size(roundHalfEven(dstSize.width / s), roundHalfEven(dstSize.height / s));
    }
    cv::Mat warped;
    cv::warpAffine(srcImage, warped, sRT / s, intermediate, interpolation, cv::BORDER_CONSTANT, borderValue);
    cv::Mat resized = resizeImagePyramidal(warped, cv::Size(0, 0), s, s, interpolation);
    if (dstSize.width <= 0) return resized;

    // Rounding twice can miss the destination size. A width of 100 with s = 3 gives a canvas of 33
    // and a resized width of 99, so the last column keeps `borderValue`; any excess is cut off by
    // `part`.
    cv::Mat result(dstSize, srcImage.type(), borderValue);
    const cv::Rect part(0, 0, std::min(resized.cols, dstSize.width), std::min(resized.rows, dstSize.height));
    resized(part).copyTo(result(part));
    return result;
}

}  // namespace korvilan
