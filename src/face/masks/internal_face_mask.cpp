#include "face/masks/face_masks.h"

#include "core/image/polygon_clipping.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

void fillInternalFaceMask(cv::Mat& mask, const std::vector<cv::Point>& landmarks, int iterations) {
    if (landmarks.size() < 48) {
        LOG(ERROR) << "too few features landmarks: " << landmarks.size();
        return;
    }
    // Brows, nose and eyes.
    const std::vector<cv::Point> inner(landmarks.begin() + 17, landmarks.begin() + 48);
    std::vector<cv::Point> hull;
    cv::convexHull(inner, hull, false, true);
    // Cut to a frame around the mask: OpenCV fills a hull that reaches far outside it slowly
    // and wrongly. A hull inside the frame is filled as it is.
    const std::vector<cv::Point> fill = korvilan::polygonForFill(std::vector<cv::Point2d>(hull.begin(), hull.end()), mask.size());
    if (!fill.empty()) cv::fillConvexPoly(mask, fill, cv::Scalar::all(255), cv::LINE_8, 0);
    cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), iterations, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
}
