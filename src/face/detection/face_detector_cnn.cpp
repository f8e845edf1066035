/*
 * Turns an image into face rectangles with one network run, then narrows the result down. detect
 * fills the network's input, reads the output rows and filters them by confidence, size and share
 * inside the image; detectConfidentFace and trackFace call it with a confidence list of their own
 * and pick one entry. The network is loaded in the constructor and shared by these calls. The two
 * output lists grow together, so an index into one is valid in the other.
 */
#include "face/detection/face_detector_cnn.h"

#include "core/image/image_utils.h"
#include "core/params/resource_names.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace korvilan {

namespace {

// An edge given as a fraction of `extent`, in pixels truncated toward zero. False for values
// no real detection has (not finite, or so far out that rectangle sums would leave the int
// range).
bool toPixel(float relative, int extent, int& pixel) {
    const float value = relative * static_cast<float>(extent);
    // Written as a negated comparison so that NaN, for which < is false, is refused too. With both
    // edges below 5e8 in size, their difference stays under 1e9 and fits an int.
    if (!(std::fabs(value) < 5e8f)) return false;
    pixel = static_cast<int>(value);
    return true;
}

}  // namespace

FaceDetectorCNN::FaceDetectorCNN()
    : FaceDetectorCNN(pathJoin(resourceNames::faceAnalysisFolder, resourceNames::faceDetector)) {}

FaceDetectorCNN::FaceDetectorCNN(const std::string& path) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(path);
    const std::string bytes = resource->extractData();
    net.read(bytes.data(), bytes.size());
    CHECK(!net.empty()) << path;
}

void FaceDetectorCNN::detect(const cv::Mat& image, std::vector<cv::Rect>& faces, std::vector<float>* confidences,
                             const FaceDetectorCNNParams& params) {
    faces.clear();
    if (confidences != nullptr) confidences->clear();
    const cv::Mat blob =
        cv::dnn::blobFromImage(image, 1.0, cv::Size(300, 300), cv::Scalar(104, 177, 123, 0), false, false);
    cv::Mat detectionMat;
    {
        // Lives only for this block, so the filtering below runs with the previous thread count.
        NetworkThreadScope singleThread;
        net.setInput(blob, "data");
        detectionMat = net.forward("detection_out");
    }
    CHECK_EQ(detectionMat.dims, 4);
    CHECK_EQ_EXPANDED(detectionMat.type(), CV_32FC1);

    const int rows = image.rows, cols = image.cols;
    const int count = detectionMat.total() == 0 ? 0 : detectionMat.size[2];
    // Rows are read at (0, 0, i, 2..6).
    CHECK(count == 0 || detectionMat.size[3] >= 7) << "detection rows of " << detectionMat.size[3] << " values";
    for (int i = 0; i < count; ++i) {
        const float* row = detectionMat.ptr<float>(0, 0, i);
        const float confidence = row[2];
        if (!(confidence >= params.minConfidence)) continue;  // a NaN confidence is no detection
        int x1, y1, x2, y2;
        if (!toPixel(row[3], cols, x1) || !toPixel(row[4], rows, y1) || !toPixel(row[5], cols, x2) ||
            !toPixel(row[6], rows, y2))
            continue;
        const cv::Rect face(x1, y1, x2 - x1, y2 - y1);
        // Must pass before the inside area is formed: a rectangle starting beyond the right or
        // bottom border would give a negative factor there.
        if (!(x1 < cols && y1 < rows)) continue;
        if (static_cast<float>(face.height) / static_cast<float>(rows) < params.minRelativeSize ||
            static_cast<float>(face.width) / static_cast<float>(cols) < params.minRelativeSize)
            continue;
        const int64_t area = int64_t(face.width) * face.height;
        // Only the right and bottom borders clip. With 100 columns, a face from x 60 to 140 that
        // ends above the bottom keeps 40 of 80 columns, 0.5, and is dropped at the default 0.75.
        const int64_t insideArea = int64_t(std::min(x2, cols) - x1) * (std::min(y2, rows) - y1);
        const float inside = area > 0 ? static_cast<float>(insideArea) / static_cast<float>(area) : 0.0f;
        if (inside < params.minInsideFraction) continue;
        faces.push_back(face);
        if (confidences != nullptr) confidences->push_back(confidence);
    }
    // Comes after the filters, which therefore judge the network's own rectangle, and changes
    // neither count nor order, so the confidences still match.
    if (params.makeSquare)
        for (cv::Rect& face : faces) face = rect2square(face);
}

bool FaceDetectorCNN::detectConfidentFace(const cv::Mat& image, cv::Rect& face, float* confidence,
                                          const FaceDetectorCNNParams& params) {
    std::vector<cv::Rect> faces;
    std::vector<float> confidences;
    detect(image, faces, &confidences, params);
    if (faces.empty()) {
        face = cv::Rect(0, 0, 0, 0);
        return false;
    }
    size_t best = 0;
    // Starts at 1 because faces is not empty here, and detect gave both lists the same length.
    for (size_t i = 1; i < confidences.size(); ++i)
        if (confidences[i] > confidences[best]) best = i;
    face = faces[best];
    if (confidence != nullptr) *confidence = confidences[best];
    return true;
}

bool FaceDetectorCNN::trackFace(const cv::Mat& image, const cv::Rect& previous, cv::Rect& tracked, float* confidence,
                                const FaceDetectorCNNParams& params) {
    std::vector<cv::Rect> faces;
    std::vector<float> confidences;
    detect(image, faces, &confidences, params);
    // Qualified because the plain name would find this member function instead of the free one.
    return korvilan::trackFace(previous, faces, tracked, &confidences, confidence, params.trackingOverlap);
}

}  // namespace korvilan
