/*
 * Gives texels a lip weight by looking up the photo pixel each one projects to. The photo side is
 * built first: a mask, the mean lip colour and a distance map that grows from the border inward.
 * The texel loop samples that map into a float image where NaN means unknown, and
 * interpolateWeights fills the gaps before the conversion to 8 bits.
 */
#include "texturing/masks/lips_mask.h"

#include "foundation/check_expanded.h"
#include "texturing/masks/face_region_masks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

void computeLipsMask(const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks, const cv::Size& textureSize,
                     const std::vector<cv::Point_<float>>& projectedPixels, const std::vector<int>& pixelIndex,
                     cv::Mat& lipsMask, cv::Scalar_<double>& lipsColor) {
    CHECK(photo.type() == CV_8UC3) << "the photo must be 8-bit three-channel";
    CHECK(textureSize.width >= 0 && textureSize.height >= 0);
    CHECK_EQ(pixelIndex.size(), static_cast<size_t>(textureSize.area())) << "one index per texel";
    for (int index : pixelIndex) {
        CHECK_LT(index, static_cast<int64_t>(projectedPixels.size())) << "a texel index past its projections";
    }

    cv::Mat photoLips = cv::Mat::zeros(photo.size(), CV_8UC1);
    fillLipsMask(photoLips, landmarks);
    // Has to come before the dilation, which would spread 255 over skin and mouth opening. The
    // opening is 127 and so stays out of the mean.
    lipsColor = cv::mean(photo, photoLips == 255);

    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (int i = 0; i < 2; ++i) {
        cv::dilate(photoLips, photoLips, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
    }

    cv::Mat weights(textureSize, CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));

    cv::Mat distances;
    // Comparing with 0 counts the mouth opening as part of the shape, so the distance grows across
    // the whole mouth and does not fall again at the inner lip line.
    cv::distanceTransform(photoLips != 0, distances, cv::DIST_L2, 3, CV_32F);
    CHECK_EXPANDED(distances.type() == CV_32FC1);
    cv::Mat normalised;
    cv::normalize(distances, distances, 0.0, 255.0, cv::NORM_MINMAX);
    distances.convertTo(normalised, CV_8U);

    const double photoWidth = photo.cols, photoHeight = photo.rows;
    int minX = std::numeric_limits<int>::max(), minY = minX, maxX = -1, maxY = -1;
    size_t weighted = 0;
    for (int y = 0; y < textureSize.height; ++y) {
        float* row = weights.ptr<float>(y);
        for (int x = 0; x < textureSize.width; ++x) {
            const int index = pixelIndex[static_cast<size_t>(y) * textureSize.width + x];
            if (index < 0) {
                continue;
            }
            const cv::Point_<float> p = projectedPixels[static_cast<size_t>(index)];
            const float u = p.x - 0.5f, v = p.y - 0.5f;
            if (std::isnan(u) || std::isnan(v)) {
                continue;
            }
            // Ties to even, as the default rounding mode gives.
            const double column = std::nearbyint(u), photoRow = std::nearbyint(v);
            // Tested on doubles before the casts below, because an infinite or huge projection has
            // no int value.
            if (!(column >= 0 && column < photoWidth && photoRow >= 0 && photoRow < photoHeight)) {
                continue;
            }
            const unsigned char n = normalised.at<unsigned char>(static_cast<int>(photoRow), static_cast<int>(column));
            // n = 1 gives about 0.054 and n = 255 gives 1.05, which saturates to 255 in the last
            // conversion. A photo pixel off the lips gives a known 0, not NaN, and so holds the
            // smoothing down around them.
            const float weight = n > 0 ? n / 255.0f + 0.05f : 0.0f;
            row[x] = weight;
            if (weight > 0) {
                ++weighted;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }

    if (weighted == 0) {
        lipsMask = cv::Mat::zeros(textureSize, CV_8UC1);
        return;
    }
    // The far corner of a cv::Rect is exclusive, hence 11 against 10: weighted columns 40 to 60
    // give a box of columns 30 to 70.
    const cv::Rect box(cv::Point(std::max(minX - 10, 0), std::max(minY - 10, 0)),
                       cv::Point(std::min(maxX + 11, textureSize.width), std::min(maxY + 11, textureSize.height)));
    cv::Mat view = weights(box);
    interpolateWeights(view, 1.0f);
    // Outside the box the map holds only 0 and NaN, since the box covers every positive weight.
    cv::patchNaNs(weights, 0.0);
    weights.convertTo(lipsMask, CV_8U, 255.0);
}
