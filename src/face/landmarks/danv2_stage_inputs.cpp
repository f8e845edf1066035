/*
 * Builds the inputs of a network stage from a photo and an earlier landmark estimate. One
 * similarity, fitted from the landmarks to the mean shape, moves both the image and the points, so
 * the heatmap peaks fall on the same features in the warped image. That transform is handed back
 * too, since results in the crop's frame need its inverse to return to the photo.
 */
#include "core/geometry/pose_estimation.h"
#include "core/image/pyramidal_resize.h"
#include "face/landmarks/danv2_inference.h"
#include "face/landmarks/landmark_utils.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace korvilan {

void DANV2Inference::prepareInputsForStage1(const cv::Mat& image, const cv::Mat& landmarks, const cv::Mat& meanShape,
                                            int resolution, cv::Mat& imageOut, cv::Mat& heatmapOut,
                                            cv::Mat& transformOut, int fillValue) {
    const cv::Mat transform = estimateAffineTransform(landmarks, meanShape, false);
    imageOut = applySimilarityToImage(image, transform, cv::Size(resolution, resolution),
                                      cv::Scalar(static_cast<double>(fillValue), 0, 0, 0), cv::INTER_CUBIC);
    heatmapOut = calcHeatmap(transformLandmarks(landmarks, transform), cv::Size(resolution, resolution));
    transformOut = transform;
}

// The points must already be in the heatmap's pixel frame. Points outside it still count towards
// the distances.
cv::Mat DANV2Inference::calcHeatmap(const cv::Mat& landmarks, const cv::Size& size) {
    // Exactly 68 points are read; a shorter list would be read past its end.
    CHECK(landmarks.depth() == CV_32F && landmarks.isContinuous() && landmarks.total() * landmarks.channels() == 136)
        << "calcHeatmap needs 68 float points, got " << landmarks.total() * landmarks.channels() << " values";
    const cv::Point2f* points = landmarks.ptr<cv::Point2f>();
    cv::Mat heatmap(size.height, size.width, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        float* row = heatmap.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            float nearest = FLT_MAX;
            for (int i = 0; i < 68; ++i) {
                const float ex = static_cast<float>(x) - points[i].x, ey = static_cast<float>(y) - points[i].y;
                // Squared distances are enough to find the nearest point, which leaves one square
                // root per pixel instead of 68.
                nearest = std::min(nearest, ex * ex + ey * ey);
            }
            // The value is 1 on a landmark and falls with distance: an offset of (3, 4) gives 25
            // squared, distance 5 and 1 / 6, about 0.17.
            row[x] = 1.0f / (1.0f + std::sqrt(nearest));
        }
    }
    return heatmap;
}

}  // namespace korvilan
