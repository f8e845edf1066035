// The device orientation in which the HOG detector finds the photo's face most confidently. Each
// orientation is judged by its most confident face: the face nearest the centre may be a weak
// false detection of the relaxed threshold, which would then decide the orientation.
#include "face/photo/face_image_preparation.h"

#include "core/image/image_orientation.h"
#include "face/detection/face_detector.h"
#include "foundation/check.h"

#include <limits>

bool findFacePhotoOrientation(const cv::Mat& image, DeviceOrientation* orientation, cv::Mat* orientedImage,
                              cv::Rect_<int>* face) {
    CHECK(!image.empty()) << "an empty photo has no orientation";
    FaceDetector detector{FaceDetectorParams()};
    const DeviceOrientation candidates[] = {DEVICE_ORIENTATION_PORTRAIT, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN,
                                            DEVICE_ORIENTATION_LANDSCAPE_LEFT, DEVICE_ORIENTATION_LANDSCAPE_RIGHT};
    double best = std::numeric_limits<double>::lowest();
    bool found = false;
    DeviceOrientation bestOrientation = DEVICE_ORIENTATION_UNKNOWN;
    cv::Rect bestRect;
    for (const DeviceOrientation candidate : candidates) {
        cv::Rect rect;
        float confidence = 0;
        if (!detector.detectConfidentFace(image, rect, &confidence, candidate)) continue;
        if (static_cast<double>(confidence) > best) {
            best = confidence;
            bestOrientation = candidate;
            bestRect = rect;
            found = true;
        }
    }
    if (!found) return false;
    if (orientation) *orientation = bestOrientation;
    if (orientedImage) orientImage(image, bestOrientation, *orientedImage);
    if (face) *face = bestRect;
    return true;
}
