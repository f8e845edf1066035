// The HOG face detector behind two classes: FaceDetector (faces of a photo held any way up,
// and its central, most confident or tracked face) and ScannedFaceFinder (one face followed
// through the frames of a scan), with findChinSideOfFaceRect.
//
//   FaceDetector detector;                 // the classifier built into the library
//   cv::Rect face;
//   if (detector.detectCentralFace(photo, face, nullptr, DEVICE_ORIENTATION_PORTRAIT)) ...
#pragma once

#include "core/enumerations.h"
#include "face/detection/hog/hog_face_detector.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <vector>

struct FaceDetectorParams {
    float trackingOverlap = 0.2f;          // least overlap korvilan::trackFace accepts
    float thresholdAdjust = -0.5f;         // added to the classifier's bias; ScannedFaceFinder's confidence bar
    float relaxedThresholdOffset = -0.2f;  // added as well when detect relaxes the threshold
};

// One detector serves one thread at a time. Every detection operation after release() fails
// a check; a damaged embedded classifier fails one at construction.
class PLENMOR_EXPORT FaceDetector {
public:
    explicit FaceDetector(const FaceDetectorParams& params = FaceDetectorParams());
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // Frees the classifier; a second call does nothing.
    void release();
    void setParams(const FaceDetectorParams& params);

    // The faces of an 8-bit photo of 1, 3 (BGR) or 4 channels, searched upright for
    // `orientation`, most confident first; rects in the photo's frame, level and centre in the
    // upright frame. `detections` is replaced; `hint` may be null. The threshold is the bias
    // plus thresholdAdjust, plus relaxedThresholdOffset when relaxThreshold. An empty photo
    // fails a check.
    void detect(const cv::Mat& image, fvec<rect_detection>& detections, DeviceOrientation orientation,
                dlib_face_data* hint, bool relaxThreshold);
    // The index of the rectangle whose centre is nearest the centre of imageSize (the first of
    // equal ones); -1 for none.
    int findCentralFaceIndex(cv::Size imageSize, const std::vector<cv::Rect>& rects) const;
    // The detected face nearest the photo's centre; false with `face` (0, 0, 0, 0) and the
    // confidence untouched when there is none. `confidence` may be null (here and below).
    bool detectCentralFace(const cv::Mat& image, cv::Rect& face, float* confidence, DeviceOrientation orientation);
    // The most confident detected face; false with `face` (0, 0, 0, 0) when there is none.
    bool detectConfidentFace(const cv::Mat& image, cv::Rect& face, float* confidence,
                             DeviceOrientation orientation);
    // The detected face that continues `previous` (korvilan::trackFace with trackingOverlap).
    bool trackFace(const cv::Mat& image, const cv::Rect& previous, cv::Rect& face, float* confidence,
                   DeviceOrientation orientation);
    bool trackFace(const cv::Rect& previous, const std::vector<cv::Rect>& rects, cv::Rect& face,
                   const std::vector<float>* confidences, float* confidence);

private:
    FaceDetectorParams params;
    dlib_classifier* classifier;
};

struct ScannedFaceFinderParams {
    float trackingOverlap = 0.2f;
    float thresholdAdjust = -0.5f;
    float relaxedThresholdOffset = -0.2f;
    int maxTrackedFrames = 2;      // calls without a confident face that still return one
    int skipFrames = 8;            // the pause after a loss ends when its counter reaches this
    int fullDetectionPeriod = 30;  // every this many calls a whole-frame search replaces the hinted one
};

// One frame per call: searches until a confident face is found, then holds it with hinted
// searches, bridges up to maxTrackedFrames + 1 missed frames by overlap tracking, and after a
// loss pauses for skipFrames - 2 calls without searching.
class PLENMOR_EXPORT ScannedFaceFinder {
public:
    explicit ScannedFaceFinder(const ScannedFaceFinderParams& params = ScannedFaceFinderParams());

    // Frees the detector's classifier; later searches fail a check.
    void release();
    // True when `face` holds this frame's face (in the frame's own frame); false leaves it untouched.
    bool findScannedFace(const cv::Mat& image, cv::Rect& face, DeviceOrientation orientation);

private:
    ScannedFaceFinderParams params;
    FaceDetector detector;
    bool tracking = false;
    cv::Rect lastFace;
    dlib_face_data faceData{-1, 0, 0};
    int frameCounter = 0;
    int skipCounter = 0;
    int lostCounter = 0;
};

// The side of `rect` next to the chin in the camera frame, from (x1, y1) to (x2, y2): the right
// side for "portrait", the left for "portrait_upside_down", the bottom otherwise.
PLENMOR_EXPORT void findChinSideOfFaceRect(const cv::Rect& rect, int& x1, int& y1, int& x2, int& y2,
                                           DeviceOrientation orientation);
