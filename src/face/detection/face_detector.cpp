#include "face/detection/face_detector.h"
#include "core/image/image_orientation.h"
#include "core/image/image_utils.h"
#include "face/detection/face_detector_cnn.h"
#include "foundation/check.h"
#include "foundation/codecs/base64.h"

#include <cmath>
#include <sstream>
#include <string>

namespace {

void listRects(const fvec<rect_detection>& detections, std::vector<cv::Rect>& rects, std::vector<float>* confidences) {
    rects.clear();
    for (uint64_t i = 0; i < detections.size(); ++i) {
        rects.push_back(detections[i].rect);
        if (confidences) confidences->push_back(static_cast<float>(detections[i].confidence));
    }
}

}  // namespace

FaceDetector::FaceDetector(const FaceDetectorParams& params) : params(params), classifier(nullptr) {
    std::string bytes;
    base64::decoder(65536).decode(get_file_dlib_classifier_dat(), bytes);
    std::istringstream in(bytes);
    classifier = load_dlib_classifier(in);
}

FaceDetector::~FaceDetector() {
    if (classifier != nullptr) free_dlib_classifier(classifier);
}

void FaceDetector::release() {
    free_dlib_classifier(classifier);
    classifier = nullptr;
}

void FaceDetector::setParams(const FaceDetectorParams& p) { params = p; }

void FaceDetector::detect(const cv::Mat& image, fvec<rect_detection>& detections, DeviceOrientation orientation,
                          dlib_face_data* hint, bool relaxThreshold) {
    CHECK(classifier != nullptr) << "FaceDetector used after release()";
    CHECK(!image.empty()) << "FaceDetector was given an empty photo";
    CHECK_EQ(image.depth(), CV_8U) << "FaceDetector needs an 8-bit photo";
    cv::Mat gray, upright;
    cvtColor2Grayscale(image, gray, false);
    orientImage(gray, orientation, upright);
    detections.release();
    const float adjust = params.thresholdAdjust + (relaxThreshold ? params.relaxedThresholdOffset : 0.0f);
    dlib_detect(classifier, upright, detections, hint, double(adjust));
    const cv::Size size(image.cols, image.rows);
    for (uint64_t i = 0; i < detections.size(); ++i)
        deorientRectangle(detections[i].rect, size, orientation, detections[i].rect);
}

int FaceDetector::findCentralFaceIndex(cv::Size imageSize, const std::vector<cv::Rect>& rects) const {
    const float cx = float(imageSize.width) * 0.5f, cy = float(imageSize.height) * 0.5f;
    int best = -1;
    float bestDistance = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        const cv::Rect& r = rects[i];
        const float dx = float(r.x) + float(r.width) * 0.5f - cx;
        const float dy = float(r.y) + float(r.height) * 0.5f - cy;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (best < 0 || distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
        }
    }
    return best;
}

bool FaceDetector::detectCentralFace(const cv::Mat& image, cv::Rect& face, float* confidence,
                                     DeviceOrientation orientation) {
    fvec<rect_detection> detections;
    detect(image, detections, orientation, nullptr, true);
    std::vector<cv::Rect> rects;
    listRects(detections, rects, nullptr);
    const int index = findCentralFaceIndex(cv::Size(image.cols, image.rows), rects);
    if (index < 0) {
        face = cv::Rect(0, 0, 0, 0);
        return false;
    }
    face = rects[size_t(index)];
    if (confidence != nullptr) *confidence = static_cast<float>(detections[uint64_t(index)].confidence);
    return true;
}

bool FaceDetector::detectConfidentFace(const cv::Mat& image, cv::Rect& face, float* confidence,
                                       DeviceOrientation orientation) {
    fvec<rect_detection> detections;
    detect(image, detections, orientation, nullptr, true);
    if (detections.size() == 0) {
        face = cv::Rect(0, 0, 0, 0);
        return false;
    }
    uint64_t best = 0;
    for (uint64_t i = 1; i < detections.size(); ++i)
        if (detections[i].confidence > detections[best].confidence) best = i;
    face = detections[best].rect;
    if (confidence != nullptr) *confidence = static_cast<float>(detections[best].confidence);
    return true;
}

bool FaceDetector::trackFace(const cv::Mat& image, const cv::Rect& previous, cv::Rect& face, float* confidence,
                             DeviceOrientation orientation) {
    fvec<rect_detection> detections;
    detect(image, detections, orientation, nullptr, true);
    std::vector<cv::Rect> rects;
    std::vector<float> confidences;
    listRects(detections, rects, &confidences);
    return korvilan::trackFace(previous, rects, face, &confidences, confidence, params.trackingOverlap);
}

bool FaceDetector::trackFace(const cv::Rect& previous, const std::vector<cv::Rect>& rects, cv::Rect& face,
                             const std::vector<float>* confidences, float* confidence) {
    return korvilan::trackFace(previous, rects, face, confidences, confidence, params.trackingOverlap);
}

void findChinSideOfFaceRect(const cv::Rect& rect, int& x1, int& y1, int& x2, int& y2, DeviceOrientation orientation) {
    const int x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    if (orientation == DEVICE_ORIENTATION_PORTRAIT) {
        x1 = x + w, y1 = y, x2 = x + w, y2 = y + h;
    } else if (orientation == DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN) {
        x1 = x, y1 = y, x2 = x, y2 = y + h;
    } else {
        x1 = x, y1 = y + h, x2 = x + w, y2 = y + h;
    }
}
