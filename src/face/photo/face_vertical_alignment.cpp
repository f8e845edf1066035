// The face's vertical centre line from its landmarks, and the rotation that makes it vertical.
#include "face/photo/face_image_preparation.h"

#include "face/detection/face_detector.h"
#include "foundation/angles.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iterator>

namespace {

// The order here is the order of both getters' output. The highest index is 67, which is what the
// 68-landmark check in getCentralLine covers.
constexpr std::pair<int, int> kCentralPairs[] = {
    // jaw
    {0, 16}, {1, 15}, {2, 14}, {3, 13}, {4, 12}, {5, 11}, {6, 10}, {7, 9}, {8, 8},
    // brows
    {17, 26}, {18, 25}, {19, 24}, {20, 23}, {21, 22},
    // nose bridge
    {27, 27}, {28, 28}, {29, 29}, {30, 30},
    // nostrils, both orders: their midpoints weigh twice in the fit
    {31, 35}, {32, 34}, {33, 33}, {34, 32}, {35, 31},
    // eyes: upper lids and corners, then lower lids
    {36, 45}, {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46},
    // outer lips, upper then lower
    {48, 54}, {49, 53}, {50, 52}, {51, 51}, {55, 59}, {56, 58}, {57, 57},
    // inner lips, upper then lower
    {60, 64}, {61, 63}, {62, 62}, {65, 67}, {66, 66},
};

}  // namespace

void getCentralIndices(std::vector<std::pair<int, int>>& pairs) {
    pairs.assign(std::begin(kCentralPairs), std::end(kCentralPairs));
}

void getCentralLine(const std::vector<cv::Point_<float>>& landmarks, std::vector<cv::Point_<float>>& line) {
    CHECK(landmarks.size() >= 68) << "the centre line needs 68 landmarks, got " << landmarks.size();
    // `line` must not be the vector passed as `landmarks`, which this would empty before it is
    // read.
    line.clear();
    for (const auto& pair : kCentralPairs) {
        const cv::Point2f& a = landmarks[pair.first];
        const cv::Point2f& b = landmarks[pair.second];
        line.emplace_back((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }
}

void alignFaceImageVertically(const std::vector<cv::Point_<float>>& landmarks, const cv::Mat& image,
                              cv::Mat& aligned, double* angle, cv::Scalar borderValue) {
    CHECK(!image.empty()) << "an empty photo cannot be aligned";
    std::vector<cv::Point2f> line;
    getCentralLine(landmarks, line);
    cv::Vec4f fit;
    // The first two values of the fit are a unit direction; the other two, a point on the line,
    // are not needed for a rotation.
    cv::fitLine(line, fit, cv::DIST_L2, 0, 0.001, 0.001);
    float dx = fit[0], dy = fit[1];
    // A fitted line has no preferred sense, so the direction is flipped to point down the image.
    // Otherwise the same face could come out upside down.
    if (dy < 0) {
        dx = -dx;
        dy = -dy;
    }
    // With dy from 0 to 1 the arccosine gives the unsigned tilt from vertical, up to 90 degrees,
    // and the sign of dx supplies the side. A direction of (0.5, 0.866) gives theta of 30 degrees,
    // and rotating by -30 degrees turns it into (0, 1).
    double theta = std::acos(dy);
    if (dx < 0) theta = -theta;
    LOG(INFO) << dy << " " << theta;
    if (angle) *angle = -theta;
    const cv::Point2f centre((image.cols - 1) * 0.5f, (image.rows - 1) * 0.5f);
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, rad2deg(static_cast<float>(-theta)), 1.0);
    // The output keeps the photo's size, so corners turned out of the frame are cut off.
    cv::warpAffine(image, aligned, rotation, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, borderValue);
}

void alignFaceImageVertically(const FaceAligner& aligner, const cv::Mat& image, const cv::Rect_<int>* face,
                              cv::Mat& aligned, double* angle, cv::Scalar borderValue) {
    // Checked here as well, because the other overload's check would come only after detection has
    // used the photo.
    CHECK(!image.empty()) << "an empty photo cannot be aligned";
    cv::Rect rect;
    if (face) {
        rect = *face;
    } else {
        FaceDetector detector{FaceDetectorParams()};
        if (!detector.detectCentralFace(image, rect, nullptr, DEVICE_ORIENTATION_UNKNOWN)) {
            aligned = image;
            return;
        }
    }
    std::vector<cv::Point2f> landmarks;
    aligner.detectLandmarks(image, rect, landmarks, false, 1);
    alignFaceImageVertically(landmarks, image, aligned, angle, borderValue);
}
