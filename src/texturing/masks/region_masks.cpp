// Eye and lips masks drawn from the photo landmarks, and the contour helpers they use.
#include "texturing/masks/face_region_masks.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr size_t kFaceLandmarks = 68;
constexpr int kSplineLevels = 5;       // a spline of degree 9
// The 12 outer lip landmarks become 120 contour points.
constexpr int kPointsPerLandmark = 10;

// `last` is included: 36 and 41 take six landmarks and return 60 points. The indices are not
// tested here, so callers check the landmark count first.
std::vector<cv::Point_<float>> resampledContour(const std::vector<cv::Point_<float>>& landmarks, size_t first,
                                                size_t last) {
    std::vector<cv::Point_<float>> contour(landmarks.begin() + long(first), landmarks.begin() + long(last) + 1);
    interpolateContour(contour, kSplineLevels, kPointsPerLandmark);
    return contour;
}

// Rounds half to even; false when the value has no int.
bool roundToInt(float value, int& out) {
    // A double holds both int limits exactly. As a float the upper limit would round up to
    // 2147483648, which has no int.
    const double rounded = std::nearbyint(double(value));
    // Written as a negated range test so that NaN is turned away too.
    if (!(rounded >= double(std::numeric_limits<int>::min()) && rounded <= double(std::numeric_limits<int>::max()))) {
        return false;
    }
    out = int(rounded);
    return true;
}

}  // namespace

void fillContour(const std::vector<cv::Point_<float>>& contour, const cv::Scalar& color, cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> polygon(1);
    polygon[0].reserve(contour.size());
    // The whole contour is converted before anything is drawn, so one bad point leaves the mask
    // untouched.
    for (const cv::Point_<float>& p : contour) {
        cv::Point q;
        if (!roundToInt(p.x, q.x) || !roundToInt(p.y, q.y)) return;
        polygon[0].push_back(q);
    }
    cv::fillPoly(mask, polygon, color, cv::LINE_8, 0);
}

void fillLipsMask(cv::Mat& mask, const std::vector<cv::Point_<float>>& landmarks) {
    CHECK_EQ(landmarks.size(), kFaceLandmarks);
    fillContour(resampledContour(landmarks, 48, 59), cv::Scalar(255), mask);
    // Drawn second, because it overwrites the 255 inside the inner lip line.
    fillContour(resampledContour(landmarks, 60, 67), cv::Scalar(127), mask);
}

void fillEyesMask(cv::Mat& mask, const std::vector<cv::Point_<float>>& landmarks) {
    CHECK_EQ(landmarks.size(), kFaceLandmarks);
    const std::vector<cv::Point_<float>> eyes[2] = {resampledContour(landmarks, 36, 41),
                                                    resampledContour(landmarks, 42, 47)};
    for (const std::vector<cv::Point_<float>>& eye : eyes) {
        std::vector<cv::Point_<float>> band;
        scaleContour(eye, band, 2.0f);
        fillContour(band, cv::Scalar(255), mask);
    }
    // A separate loop after both bands: cleared one eye at a time, the first eye could be painted
    // over by the second band where they overlap. Whatever the mask held inside the eyes is lost.
    for (const std::vector<cv::Point_<float>>& eye : eyes) fillContour(eye, cv::Scalar(0), mask);
}

void contourOffset(const std::vector<cv::Point_<float>>& contour, std::vector<cv::Point_<float>>& out,
                   const cv::Point_<float>& offset) {
    std::vector<cv::Point_<float>> shifted(contour.size());
    for (size_t i = 0; i < contour.size(); ++i) shifted[i] = contour[i] + offset;
    out.swap(shifted);
}

void scaleContour(const std::vector<cv::Point_<float>>& contour, std::vector<cv::Point_<float>>& out, float scale) {
    const cv::Rect box = cv::boundingRect(contour);
    std::vector<cv::Point_<float>> scaled(contour.size());
    for (size_t i = 0; i < contour.size(); ++i) {
        // Moved to the box corner before scaling, because the shift below uses only the size of
        // the scaled box and relies on it starting near 0.
        scaled[i] = (contour[i] - cv::Point_<float>(float(box.x), float(box.y))) * scale;
    }
    const cv::Rect scaledBox = cv::boundingRect(scaled);
    // For points from x = 100 to 120 the box is 21 wide. At scale 2 they run from 0 to 40, 41
    // wide, so the shift is (21 - 41) / 2 + 100 = 90 and the result spans 90 to 130, still around
    // 110.
    const cv::Point_<float> shift(float((box.width - scaledBox.width) / 2 + box.x),
                                  float((box.height - scaledBox.height) / 2 + box.y));
    for (cv::Point_<float>& p : scaled) p += shift;
    out.swap(scaled);
}
