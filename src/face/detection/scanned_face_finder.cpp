/*
 * Finds one face per frame by searching from the last detection's level and centre, or over the
 * whole frame when there is none, and falls back on overlap tracking when no detection is
 * confident. Counters and the last face persist between calls, so one finder must see a single
 * stream's frames in order.
 */
#include "face/detection/face_detector.h"
#include "face/detection/face_detector_cnn.h"

namespace {

FaceDetectorParams detectorParams(const ScannedFaceFinderParams& p) {
    FaceDetectorParams d;
    d.trackingOverlap = p.trackingOverlap;
    d.thresholdAdjust = p.thresholdAdjust;
    d.relaxedThresholdOffset = p.relaxedThresholdOffset;
    return d;
}

}  // namespace

ScannedFaceFinder::ScannedFaceFinder(const ScannedFaceFinderParams& params)
    : params(params), detector(detectorParams(params)) {}

void ScannedFaceFinder::release() { detector.release(); }

bool ScannedFaceFinder::findScannedFace(const cv::Mat& image, cv::Rect& face, DeviceOrientation orientation) {
    // A miss leaves the counter at 1: with skipFrames 5 the next three calls return false at 2, 3
    // and 4, and the fourth detects again.
    if (skipCounter > 0) {
        ++skipCounter;
        if (skipCounter < params.skipFrames) return false;
        skipCounter = 0;
    }
    ++frameCounter;
    fvec<rect_detection> detections;
    bool whole = faceData.level == -1 || (lostCounter == 0 && frameCounter == params.fullDetectionPeriod);
    if (whole) frameCounter = 0;
    else {
        detector.detect(image, detections, orientation, &faceData, true);
        whole = detections.size() == 0;
    }
    if (whole) detector.detect(image, detections, orientation, nullptr, true);

    std::vector<cv::Rect> rects, confident;
    std::vector<uint64_t> confidentIndex;
    for (uint64_t i = 0; i < detections.size(); ++i) {
        rects.push_back(detections[i].rect);
        // Weaker detections stay in rects, where they can continue a track but not start one.
        if (detections[i].confidence > double(params.thresholdAdjust)) {
            confident.push_back(detections[i].rect);
            confidentIndex.push_back(i);
        }
    }
    if (!confident.empty()) {
        const int central = detector.findCentralFaceIndex(cv::Size(image.cols, image.rows), confident);
        const rect_detection& found = detections[confidentIndex[size_t(central)]];
        face = found.rect;
        faceData = {found.level, found.centerY, found.centerX};
        lastFace = face;
        lostCounter = 0;
        tracking = true;
        return true;
    }

    faceData.level = -1;
    // With maxTrackedFrames 2, counts 0, 1 and 2 return true with the old rectangle when nothing
    // overlaps it; the fourth such frame in a row reports the loss.
    if (tracking && lostCounter <= params.maxTrackedFrames) {
        cv::Rect candidate;
        if (korvilan::trackFace(lastFace, rects, candidate, nullptr, nullptr, params.trackingOverlap)) {
            face = lastFace = candidate;
            lostCounter = 0;
        } else {
            face = lastFace;
            ++lostCounter;
        }
        return true;
    }
    ++skipCounter;
    tracking = false;
    return false;
}
