/*
 * Finds the landmarks of one face in a photo of unknown orientation, going from coarse to fine.
 * Detection and a landmark filter run on the stored photo, then on its turned versions if nothing
 * passed, and a duel between the faces of the best orientation picks one. That face is warped into
 * a canonical crop, where it is tracked and its landmarks are inferred again. The points then
 * travel back through the inverse warp and the inverse turn, in that order, to the stored photo's
 * pixels.
 */
#include "face/photo/photo_landmarks.h"

#include "core/image/image_orientation.h"
#include "core/image/image_utils.h"
#include "face/landmarks/canonical_landmarks.h"
#include "face/photo/image_roi.h"
#include "face/photo/landmark_statistics.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <vector>

namespace korvilan {

namespace {

// The photo as stored first; the turns only when that finds no face.
constexpr std::array<DeviceOrientation, 4> kOrientations = {
    DEVICE_ORIENTATION_LANDSCAPE_LEFT, DEVICE_ORIENTATION_PORTRAIT, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN,
    DEVICE_ORIENTATION_LANDSCAPE_RIGHT};

constexpr int kRoiSide = 1024;

// Among several faces, the one that wins most duels (the lowest index among equals): a
// clearly larger spread counts 1, being clearly nearer the centre across or down 0.5 each,
// and a higher score 0.1.
size_t chooseFace(const std::vector<float>& scores, const std::vector<cv::Mat>& faceLandmarks,
                  const cv::Size& orientedSize) {
    const size_t n = scores.size();
    // A single face wins without any statistics being computed.
    if (n == 1) return 0;
    struct Face {
        float score, dx, dy, spread;
    };
    std::vector<Face> faces(n);
    for (size_t j = 0; j < n; ++j) {
        const LandmarkStatistics stats = landmarkStatistics(faceLandmarks[j].reshape(1, 68));
        faces[j] = {scores[j], static_cast<float>(std::fabs(stats.meanX - orientedSize.width / 2.0)),
                    static_cast<float>(std::fabs(stats.meanY - orientedSize.height / 2.0)),
                    static_cast<float>(stats.spread)};
    }
    // Differences in distance from the centre count only beyond 12 percent of the photo's side: in
    // a photo 1000 pixels wide, two faces 100 pixels apart in this respect are equal across.
    const float farX = 0.12f * static_cast<float>(orientedSize.width);
    const float farY = 0.12f * static_cast<float>(orientedSize.height);
    size_t best = 0;
    int bestWins = 0;
    for (size_t j = 0; j < n; ++j) {
        int wins = 0;
        for (size_t k = 0; k < n; ++k) {
            if (k == j) continue;
            // For example, spreads of 130 and 90 have a ratio of 1.44 and give `a` +1; being
            // clearly farther from the centre across costs it 0.5 and a lower score 0.1, so it
            // still wins with 0.4. If both distances speak against the larger face, they cancel
            // its size and the score decides.
            const Face& a = faces[j];
            const Face& b = faces[k];
            float sum = 0;
            // The small constant keeps the ratio finite when the smaller spread is 0.
            if (std::max(a.spread, b.spread) / (std::min(a.spread, b.spread) + 0.000001f) > 1.3f)
                sum += a.spread > b.spread ? 1.0f : -1.0f;
            if (std::fabs(a.dx - b.dx) > farX) sum += a.dx < b.dx ? 0.5f : -0.5f;
            if (std::fabs(a.dy - b.dy) > farY) sum += a.dy < b.dy ? 0.5f : -0.5f;
            // With equal scores both faces get -0.1 in their mutual duel, so two faces alike in
            // everything both lose it.
            sum += a.score > b.score ? 0.1f : -0.1f;
            if (sum > 0) ++wins;
        }
        // The strict comparison keeps the lower index on a tie, and face 0 when nobody wins a
        // duel.
        if (wins > bestWins) {
            bestWins = wins;
            best = j;
        }
    }
    return best;
}

}  // namespace

void rawImage2landmarksForAvatar(const cv::Mat& image, FaceDetectorCNN& detector, DANV2Inference& landmarksNet,
                                 cv::OutputArray landmarks, cv::Mat* roi, cv::Mat* roiLandmarks,
                                 float consistencyThreshold) {
    // Emptied first, so that the return without a face cannot leave the caller's earlier points in
    // place.
    landmarks.release();
    FaceDetectorCNNParams params;
    params.makeSquare = true;

    std::array<std::vector<cv::Rect>, 4> allFaces;
    std::array<std::vector<float>, 4> allConfidences;
    std::array<std::vector<cv::Mat>, 4> allLandmarks;
    // Fills the slot of one orientation. Boxes, confidences and landmarks of a slot are read by
    // the same index later, so they must stay parallel through the filter.
    auto examine = [&](size_t orientationIndex) {
        cv::Mat oriented;
        orientImage(image, kOrientations[orientationIndex], oriented);
        detector.detect(oriented, allFaces[orientationIndex], &allConfidences[orientationIndex], params);
        CHECK_EQ(allFaces[orientationIndex].size(), allConfidences[orientationIndex].size());
        if (!allFaces[orientationIndex].empty())
            filterFacesByLandmarkConsistency(landmarksNet, oriented, allFaces[orientationIndex],
                                             allConfidences[orientationIndex], consistencyThreshold,
                                             &allLandmarks[orientationIndex]);
    };
    size_t bestOrientationIndex = 0;
    // The orientation of the highest score among the first `count`, the first of equal ones.
    auto selectBest = [&](size_t count) {
        // Starting from 0 means that only a positive score counts as a face, and the strict
        // comparison lets the earlier orientation win a tie.
        float bestScore = 0;
        bool found = false;
        for (size_t i = 0; i < count; ++i)
            for (float score : allConfidences[i])
                if (score > bestScore) {
                    bestScore = score;
                    bestOrientationIndex = i;
                    found = true;
                }
        return found;
    };

    examine(0);
    // The three turned versions are examined only when the stored one yields nothing; a weak face
    // there is therefore taken even if a turned photo would score higher.
    if (!selectBest(1)) {
        for (size_t i = 1; i < kOrientations.size(); ++i) examine(i);
        if (!selectBest(kOrientations.size())) return;
    }

    const DeviceOrientation orientation = kOrientations[bestOrientationIndex];
    cv::Mat oriented;
    // The turned photo is made again, because examine keeps only the detections and not its
    // pixels.
    orientImage(image, orientation, oriented);
    CHECK(!allFaces[bestOrientationIndex].empty());
    const size_t chosen = chooseFace(allConfidences[bestOrientationIndex], allLandmarks[bestOrientationIndex],
                                     oriented.size());
    const cv::Mat& faceLandmarks = allLandmarks[bestOrientationIndex][chosen];

    const cv::Size roiSize(kRoiSide, kRoiSide);
    const cv::Mat canonical = getCanonicLandmarks_head(roiSize);
    cv::Mat transform;
    const cv::Mat faceRoi = image2roi(oriented, faceLandmarks, canonical, nullptr, nullptr, &transform, roiSize);

    // The warp puts the face near the canonical points, so their bounding box, enlarged by a tenth
    // and made square, tells where to look for it in the crop.
    const cv::Rect expected = rect2square(scaleRect(cv::boundingRect(canonical.reshape(2)), 1.1f));
    FaceDetectorCNNParams trackParams;
    trackParams.makeSquare = true;
    trackParams.trackingOverlap = 0.4f;
    cv::Rect tracked;
    const bool found = detector.trackFace(faceRoi, expected, tracked, nullptr, trackParams);
    // A lost track is not an error: the expected square then stands in for the tracked one.
    const cv::Rect faceRect = found ? tracked : expected;

    cv::Mat roiPoints;
    landmarksNet.infer(faceRoi, faceRect, roiPoints, false, true, true, true, nullptr);

    cv::Mat inverse, orientedPoints;
    // `transform` leads from the turned photo to the crop, so its inverse brings the points back
    // to the turned photo, not yet to the stored one.
    cv::invertAffineTransform(transform, inverse);
    cv::transform(roiPoints, orientedPoints, inverse);
    landmarks.create(68, 1, CV_32FC2);
    cv::Mat out = landmarks.getMat();
    const cv::Point2f* from = orientedPoints.ptr<cv::Point2f>();
    cv::Point2f* to = out.ptr<cv::Point2f>();
    // Undoes the turn, using the size of the stored photo rather than the turned one.
    for (int j = 0; j < 68; ++j) deorientPoint(from[j], image.size(), orientation, to[j]);

    if (roi != nullptr) *roi = faceRoi;
    if (roiLandmarks != nullptr) *roiLandmarks = roiPoints.reshape(2, 68).clone();
}

}  // namespace korvilan
