// Faces found by a single-shot detection network on OpenCV's dnn module ("face_analysis" /
// "facenet.bin" in the binary network format): one input "data" of 300 x 300 mean-subtracted
// colour pixels, one output "detection_out" of rows (image id, label, confidence, left, top,
// right, bottom) with the edges as fractions of the image.
//
// Based on: W. Liu et al. SSD: Single Shot MultiBox Detector. ECCV 2016.
#pragma once

#include "nn/dnn/dnn_net.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

struct FaceDetectorCNNParams {
    float minConfidence = 0.5f;      // lower confidences are dropped
    float minRelativeSize = 0.05f;   // height / rows or width / cols below this is dropped
    float minInsideFraction = 0.75f; // area fraction left of the right and above the bottom border
    float trackingOverlap = 0.2f;    // least intersection over union trackFace accepts
    bool makeSquare = true;          // every rectangle replaced by its square about the centre
};

// Used by one thread at a time: a run sets the network's input.
class FaceDetectorCNN {
public:
    // The network of the resource store at "face_analysis/facenet.bin".
    FaceDetectorCNN();
    // The network of the resource store at `path`; bytes that form no network fail
    // "!net.empty()" with the path.
    explicit FaceDetectorCNN(const std::string& path);

    // Faces of an 8-bit BGR image in the network's order, in image pixels, with one
    // confidence each when `confidences` is given; both lists are replaced. OpenCV's thread
    // count is 1 during the run and is put back however it ends.
    void detect(const cv::Mat& image, std::vector<cv::Rect>& faces, std::vector<float>* confidences,
                const FaceDetectorCNNParams& params = FaceDetectorCNNParams());
    // The most confident face (the first of equal ones). False, with `face` (0, 0, 0, 0) and
    // the confidence untouched, when there is none.
    bool detectConfidentFace(const cv::Mat& image, cv::Rect& face, float* confidence,
                             const FaceDetectorCNNParams& params = FaceDetectorCNNParams());
    // The detected face that continues `previous` (see the free trackFace), with
    // params.trackingOverlap as the least overlap.
    bool trackFace(const cv::Mat& image, const cv::Rect& previous, cv::Rect& tracked, float* confidence,
                   const FaceDetectorCNNParams& params = FaceDetectorCNNParams());

private:
    DnnNet net;
};

// The candidate of greatest intersection over union with `previous` (the first of equal
// ones), when that is at least `minOverlap`: `tracked` receives it and `confidence` its entry
// of `confidences` when both are given. Otherwise `tracked` is (0, 0, 0, 0), `confidence`
// receives 0 and the result is false. Candidates whose union with `previous` is below 1e-4
// are logged and skipped.
bool trackFace(const cv::Rect& previous, const std::vector<cv::Rect>& candidates, cv::Rect& tracked,
               const std::vector<float>* confidences, float* confidence, float minOverlap);

}  // namespace korvilan
