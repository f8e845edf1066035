/*
 * Renders mask outlines onto image copies, logs matrix shapes and shows images shrunk to a limited
 * size. The single-image overloads wrap their image and camera into one-element vectors and
 * forward to the vector forms. The display size is worked out apart from the showing, so it can be
 * computed without a window.
 */
#include "core/image/debug_drawing.h"

#include "foundation/check.h"
#include "foundation/cv_assert.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>

cv::Mat drawSegmentation(const cv::Mat& image, const cv::Mat& mask, const cv::Scalar_<double>& color, int thickness) {
    CV_Assert(!image.empty() && !mask.empty());
    cv::Mat result;
    if (image.channels() == 3) {
        // drawContours writes into its target, so a plain assignment would draw on the caller's
        // pixels; the conversion below allocates a new matrix anyway.
        result = image.clone();
    } else {
        // This conversion takes one channel only; a 4-channel image raises cv::Exception here.
        cv::cvtColor(image, result, cv::COLOR_GRAY2BGR);
    }
    std::vector<std::vector<cv::Point>> contours;
    // List mode also returns the borders of holes, so these are outlined like the outer borders.
    cv::findContours(mask.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
    // Index -1 draws every contour. Without a hierarchy the level limit has no effect, and a
    // negative thickness such as cv::FILLED fills the regions.
    cv::drawContours(result, contours, -1, color, thickness, cv::LINE_8, cv::noArray(), INT_MAX, cv::Point(0, 0));
    return result;
}

void drawEdgels(std::vector<cv::Mat>& /*images*/, const std::vector<cv::Point3_<float>>& /*points*/,
                const PoseRT& /*pose*/, const std::vector<PinholeCamera>& /*cameras*/,
                const cv::Scalar_<double>& /*color*/, float /*thickness*/) {
    CV_Assert(false);
}

void drawEdgels(cv::Mat& image, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const PinholeCamera& camera, const cv::Scalar_<double>& color, float thickness) {
    std::vector<cv::Mat> images{image};
    drawEdgels(images, points, pose, std::vector<PinholeCamera>{camera}, color, thickness);
}

void showEdgels(const std::vector<cv::Mat>& images, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const std::vector<PinholeCamera>& cameras, const std::string& windowName,
                const cv::Scalar_<double>& color) {
    // Showing draws first, on copies; drawing is not available, so nothing is shown.
    std::vector<cv::Mat> canvases;
    for (const cv::Mat& image : images) canvases.push_back(image.clone());
    drawEdgels(canvases, points, pose, cameras, color, 1.0f);
    (void)windowName;
}

void showEdgels(const cv::Mat& image, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const PinholeCamera& camera, const std::string& windowName, const cv::Scalar_<double>& color) {
    showEdgels(std::vector<cv::Mat>{image}, points, pose, std::vector<PinholeCamera>{camera}, windowName, color);
}

// A matrix of more than two dimensions logs -1x-1 as its size, since OpenCV sets rows and cols to
// -1 for it.
void printMatInfo(const cv::Mat& m) {
    LOG(INFO) << "dims: " << m.dims << "\tsize: " << m.rows << "x" << m.cols << ";\tchannels: " << m.channels()
              << ";\tdepth: " << m.depth() << "\n";
}

cv::Mat imageForScaledShow(const cv::Mat& image) {
    if (image.empty()) return image;  // cv::imshow reports it
    // An image of 1200 rows and 1600 columns gives s = 0.5 and is shown as 600 by 800. The empty
    // case has to be gone by now, or the divisor could be 0.
    const float s = 800.0f / static_cast<float>(std::max(image.rows, image.cols));
    // The returned header shares its pixels with the caller's image.
    if (s >= 1) return image;
    cv::Mat shrunk;
    cv::resize(image, shrunk, cv::Size(), s, s, cv::INTER_LINEAR);
    return shrunk;
}

void imshowScaled(const std::string& windowName, const cv::Mat& image) {
    cv::imshow(windowName, imageForScaledShow(image));
}
