#include "face/color/face_color_temperature.h"

#include "core/image/color_temperature.h"
#include "face/alignment/face_aligner.h"
#include "face/masks/face_masks.h"

#include <opencv2/imgproc.hpp>

float computeFaceColorTemperature(const cv::Mat& image, const cv::Rect_<int>& face,
                                  const DeviceOrientation& orientation,
                                  const std::vector<cv::Point_<int>>* landmarks) {
    std::vector<cv::Point_<int>> points;
    if (landmarks) {
        points = *landmarks;
    } else {
        const FaceAligner aligner;
        aligner.detectLandmarks(image, face, orientation, points);
    }
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    fillInternalFaceMask(mask, points, 8);
    updateSkinMask(image, mask);

    cv::Mat bgr, xyz;
    image.convertTo(bgr, CV_32F, 1.0 / 255.0);
    cv::cvtColor(bgr, xyz, cv::COLOR_BGR2XYZ);
    float sum = 0.f;
    int count = 0;
    for (int r = 0; r < image.rows; ++r) {
        const uchar* inside = mask.ptr<uchar>(r);
        const cv::Vec3f* tristimulus = xyz.ptr<cv::Vec3f>(r);
        for (int c = 0; c < image.cols; ++c) {
            if (!inside[c]) continue;
            sum += XYZtoCorColorTemp(tristimulus[c]);
            ++count;
        }
    }
    return sum / static_cast<float>(count);
}
