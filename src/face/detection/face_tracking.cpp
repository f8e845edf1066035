/*
 * Picks, from a list of rectangles, the one that best continues an earlier one, by intersection
 * over union; FaceDetectorCNN::trackFace passes it the faces of the current image.
 */
#include "face/detection/face_detector_cnn.h"
#include "foundation/check.h"

#include <algorithm>
#include <cstdint>

namespace korvilan {

bool trackFace(const cv::Rect& previous, const std::vector<cv::Rect>& candidates, cv::Rect& tracked,
               const std::vector<float>* confidences, float* confidence, float minOverlap) {
    float bestOverlap = 0;
    size_t bestIndex = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const cv::Rect& c = candidates[i];
        // In 64 bits: a face of a large photo has an area beyond the int range.
        const float left = static_cast<float>(std::max<int64_t>(previous.x, c.x));
        const float right = static_cast<float>(
            std::min(int64_t(previous.x) + previous.width, int64_t(c.x) + c.width));
        const float top = static_cast<float>(std::max<int64_t>(previous.y, c.y));
        const float bottom = static_cast<float>(
            std::min(int64_t(previous.y) + previous.height, int64_t(c.y) + c.height));
        // Both extents are tested, since two negative ones would multiply to a positive area.
        const float intersection = right > left && bottom > top ? (right - left) * (bottom - top) : 0.0f;
        // Two 10 x 10 rectangles shifted by 5 columns share 50 of 200 - 50 = 150, an overlap of
        // 0.33.
        const float unionArea =
            static_cast<float>(int64_t(previous.width) * previous.height + int64_t(c.width) * c.height) -
            intersection;
        // Two empty rectangles have a union of 0; skipping them keeps the division below defined.
        if (unionArea < 0.0001f) {
            LOG(ERROR) << "union area is too small: " << unionArea;
            continue;
        }
        const float overlap = intersection / unionArea;
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            bestIndex = i;
        }
    }
    if (!candidates.empty() && bestOverlap >= minOverlap) {
        tracked = candidates[bestIndex];
        // The list must be as long as candidates; at() throws when the index is past its end.
        if (confidences != nullptr && confidence != nullptr) *confidence = confidences->at(bestIndex);
        return true;
    }
    tracked = cv::Rect(0, 0, 0, 0);
    if (confidence != nullptr) *confidence = 0;
    return false;
}

}  // namespace korvilan
