// The two-stage 68-landmark network in the manner of the Deep Alignment Network: stage 0
// looks at the face square alone, stage 1 at the face re-aligned to its mean shape together
// with a heat map of stage 0's landmarks. Each stage outputs 68 (x, y) offsets from its mean
// shape, in pixels of its square input.
//
// Based on: M. Kowalski, J. Naruniec, T. Trzcinski. Deep Alignment Network: A convolutional
// neural network for robust face alignment. CVPR Workshops 2017.
//
//   korvilan::DANV2Inference net;                 // six files under "face_analysis"
//   std::vector<cv::Point2f> points;
//   net.infer(photo, faceSquare, points);         // both stages, padded, averaged
//
// An instance is used by one thread at a time: every run sets its networks' inputs.
#pragma once

#include "nn/dnn/dnn_net.h"

#include <opencv2/core.hpp>

#include <istream>
#include <string>
#include <vector>

namespace korvilan {

class DANV2Inference {
public:
    // The resource-store model: "face_analysis"/"danv2_stage1r.bin", "danv2_mean_shape1.csv",
    // "danv2_config1.json", then the same three of stage 2.
    DANV2Inference();
    // The model from six resources (fromResources) or plain files. Stage 0 failures are failed
    // checks; stage 1 failures are logged as warnings and leave that part unset.
    DANV2Inference(const std::string& stagePath0, const std::string& meanShapePath0, const std::string& configPath0,
                   const std::string& stagePath1, const std::string& meanShapePath1, const std::string& configPath1,
                   bool fromResources);
    DANV2Inference(const DANV2Inference&) = delete;
    DANV2Inference& operator=(const DANV2Inference&) = delete;

    // Network bytes, mean shapes (136 white-space separated numbers, x0 y0 ... x67 y67) and
    // JSON configurations ({"resolution": side}, 0 < side <= kMaxStageResolution) of both
    // stages. Stage 0 must load; each of stage 1's three parts is tried on its own.
    void load(const std::string& stageContent0, std::istream& meanShapeStream0, std::istream& configStream0,
              const std::string& stageContent1, std::istream& meanShapeStream1, std::istream& configStream1);
    void load(const std::string& stagePath0, const std::string& meanShapePath0, const std::string& configPath0,
              const std::string& stagePath1, const std::string& meanShapePath1, const std::string& configPath1);

    // Input side of stage 0 or 1 (-1 when stage 1's is unknown); other indices fail a check.
    int getResolution(int zeroBasedStageIndex) const;
    // 68 x 2 mean shape of stage 0 or 1 (empty when stage 1's is unknown).
    const cv::Mat& getMeanShape(size_t stage) const;

    // The 68 landmarks of the square `faceRect` of an 8-bit three-channel photo, in photo
    // pixels, as 1 x 68 CV_32FC2 (or a 68-long point list). `padImage` lets the square leave
    // the photo (the points may then lie outside it); `useAveraging` averages six squares
    // grown by a tenth of the side and shifted; `usePyramidalResize` must be true.
    // `medianStdDev`, when given (it needs averaging), receives the upper median over the
    // 136 coordinates of the six runs' standard deviations, relative to the grown square.
    void infer(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks, bool firstStageOnly = false,
               bool padImage = true, bool useAveraging = true, bool usePyramidalResize = true,
               float* medianStdDev = nullptr);
    // One run; with `padImage` the photo is first copied into a grey (127) border wide enough
    // for the square. A square that needs more border than kMaxBorderInPhotoSides photo sides
    // (face_input_limits.h) fails a check.
    void inferSingle(const cv::Mat& inputImage, const cv::Rect& faceRect, cv::Mat& landmarks, bool firstStageOnly,
                     bool padImage, bool usePyramidalResize);
    // One run on a square inside the photo. OpenCV's thread count is 1 while the networks run
    // and is put back however the run ends. A stage output other than 136 finite numbers
    // fails a check.
    void inferROI(const cv::Mat& inputImage, const cv::Rect& faceRect, cv::Mat& landmarks, bool firstStageOnly,
                  bool usePyramidalResize);

    // Every channel value v as v / 127.5 - 1 in CV_32F.
    static cv::Mat normalizeImage(const cv::Mat& image);
    // Stage 1's inputs: `transform` the similarity from `landmarks` (68 x 2, of `image`) onto
    // `meanShape`, `imageOut` the image warped by it into resolution x resolution (bicubic,
    // (fillValue, 0, 0) outside), `heatmapOut` the heat map of the moved landmarks.
    static void prepareInputsForStage1(const cv::Mat& image, const cv::Mat& landmarks, const cv::Mat& meanShape,
                                       int resolution, cv::Mat& imageOut, cv::Mat& heatmapOut, cv::Mat& transformOut,
                                       int fillValue);
    // CV_32F map of `size` whose pixel (x, y) holds 1 / (1 + distance to the nearest of the
    // 68 landmarks). The landmarks are 68 float points, continuous; other counts fail a check.
    static cv::Mat calcHeatmap(const cv::Mat& landmarks, const cv::Size& size);

private:
    int interpolation;  // always bilinear
    DnnNet net0;
    DnnNet net1;  // empty when stage 1 could not be read
    cv::Mat meanShape0;
    cv::Mat meanShape1;
    int resolution0 = 0;
    int resolution1 = -1;
};

// Keeps the faces whose landmarks are stable: each face is run with averaging on stage 0
// alone, and kept, with confidence * 0.015 / (median deviation + 1e-6) as its new
// confidence, when that score exceeds `threshold`. `landmarks`, when given, receives the kept
// faces' 68 points as 68 x 1 CV_32FC2. The lists must have equal lengths.
void filterFacesByLandmarkConsistency(DANV2Inference& net, const cv::Mat& image, std::vector<cv::Rect>& faces,
                                      std::vector<float>& confidences, float threshold,
                                      std::vector<cv::Mat>* landmarks);

}  // namespace korvilan
