/*
 * Rescores each detected face by how closely the network's landmark estimates agree, and keeps
 * those above the threshold. The lists stay parallel, and on return the confidences hold the new
 * scores, so a second call would rescale them again.
 */
#include "face/landmarks/danv2_inference.h"
#include "foundation/check.h"

namespace korvilan {

void filterFacesByLandmarkConsistency(DANV2Inference& net, const cv::Mat& image, std::vector<cv::Rect>& faces,
                                      std::vector<float>& confidences, float threshold,
                                      std::vector<cv::Mat>* landmarks) {
    CHECK_EQ(faces.size(), confidences.size());
    if (landmarks != nullptr) landmarks->clear();
    std::vector<cv::Rect> keptFaces;
    std::vector<float> keptScores;
    for (size_t i = 0; i < faces.size(); ++i) {
        // Declared inside the loop because the stored Mat shares its buffer; each face needs its
        // own.
        cv::Mat points;
        float medianStdDev = 0;
        net.infer(image, faces[i], points, true, true, true, true, &medianStdDev);
        // A deviation of 0.015 leaves the confidence nearly unchanged and 0.03 halves it. The
        // small addend keeps a zero deviation from dividing by zero.
        const float consistencyScore = confidences[i] * 0.015f / (medianStdDev + 0.000001f);
        if (consistencyScore > threshold) {
            keptFaces.push_back(faces[i]);
            keptScores.push_back(consistencyScore);
            if (landmarks != nullptr) landmarks->push_back(points.reshape(2, 68));
        }
    }
    faces.swap(keptFaces);
    confidences.swap(keptScores);
}

}  // namespace korvilan
