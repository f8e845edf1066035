// The earlier two-stage 68-landmark network: stage 0 regresses offsets from a fixed initial
// shape on a grey square crop of the face; stage 1 sees that crop warped into the initial
// shape's frame beside a heat map of stage 0's points, and regresses offsets again. Kept for
// the hosts' tools; the library itself runs DANV2Inference.
//
// Based on: M. Kowalski, J. Naruniec, T. Trzcinski. Deep Alignment Network: A convolutional
// neural network for robust face alignment. CVPR Workshops 2017.
//
//   korvilan::DANInference net;        // "face_analysis"/"dan1r.bin", "dan2r.bin", "initLandmarks.csv"
//   cv::Mat points;                    // 1 x 68 CV_32FC2, photo pixels
//   net.infer(photo, faceRect, points, true, false, true, nullptr);
//
// Point sets are plain float arrays x0, y0, x1, y1, ...; a transform is six floats
// (t0, t1, t2, t3, t4, t5) mapping (x, y) to (t0 x + t1 y + t4, t2 x + t3 y + t5).
// An instance serves one thread at a time: every run sets its networks' inputs.
#pragma once

#include "nn/dnn/dnn_net.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

namespace korvilan {

class PLENMOR_EXPORT DANInference {
public:
    DANInference();
    // Resource names of the two stages (binary network format, input "Placeholder": 1 x 1 x
    // side x side, then 1 x 2 x side x side) and of the initial landmarks (at least 136
    // white-space separated numbers, in network-input pixels). `inputSize` must be square, of
    // side 1 to kMaxStageResolution (face_input_limits.h), or a check fails. OpenCV's thread
    // count is 1 while the networks load and is put back however loading ends.
    DANInference(const char* stage0Name, const char* stage1Name, const char* initLandmarksName, cv::Size inputSize);

    // 68 landmarks of `faceRect` in an 8-bit photo of 1, 3 or 4 channels (BGR), in photo
    // pixels, as 1 x 68 CV_32FC2. `useAveraging` averages six runs on the rectangle grown by a
    // tenth each way and shifted; `medianStdDev` (null, or it needs averaging) then receives
    // the spread of those runs: the square root of the upper median of the 136 coordinate
    // variances, relative to the grown rectangle's centre and smaller side.
    void infer(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks, bool padImage,
               bool useAveraging, bool usePyramidalResize, float* medianStdDev);
    // One run; with `padImage` the photo is first bordered in grey (127) so the rectangle lies
    // inside (more border than kMaxBorderInPhotoSides photo sides fails a check); without,
    // the rectangle's part outside the photo reads black.
    void inferSingle(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks, bool padImage,
                     bool usePyramidalResize);
    // One run into 136 floats: the crop, grey, resized to the input size and normalised, both
    // stages (or stage 0 alone), and the points mapped back into the photo. A rectangle
    // without area or a photo that is not 8-bit fails a check; the thread count is 1 during
    // the run and is put back however it ends.
    void infer(const cv::Mat& image, const cv::Rect& faceRect, float* landmarks, bool usePyramidalResize,
               bool firstStageOnly);
    // The two stages on a side x side CV_32FC1 network image with values in [-1, 1]; the 136
    // floats are in its pixels. A stage whose output holds fewer than 136 values fails a check.
    void _infer(cv::Mat& image, float* landmarks, bool firstStageOnly);

private:
    DnnNet net0;
    DnnNet net1;
    float initLandmarks[136];
    cv::Size inputSize;
};

// The least-squares similarity (a, -b, b, a, tx, ty) carrying the n source points onto the n
// target points. Coinciding sources or n = 0 give non-finite values.
PLENMOR_EXPORT void get_affine_trans(float* transform, const float* source, const float* target, unsigned long n);
// output[i * size + j] = `image` (CV_32FC1, any row step) sampled bilinearly at
// transform(j, i), the position clamped to [0, cols - 2] x [0, rows - 2] (a NaN coordinate to
// 0; images narrower or lower than 2 pixels repeat their last column or row). Nothing is
// written for size <= 0; an empty image or another type fails a check.
PLENMOR_EXPORT void warp_affine(const cv::Mat& image, float* output, int size, const float* transform);
// Point k of `output` is transform(point k of `input`), single precision.
PLENMOR_EXPORT void transform_landmarks(const float* transform, const float* input, float* output, unsigned long n);
// Fills the continuous CV_32F `heatmap` (written through its buffer) with 1 / (1 + distance
// to the nearest of the n landmarks), each landmark coordinate first clamped to
// [8, rows - 9]. Another type, or a matrix that is not continuous, fails a check.
PLENMOR_EXPORT void get_heatmap(const cv::Mat& heatmap, float* landmarks, unsigned long n);
// The inverse of the similarity `transform` (only t0, t1, t4, t5 are read); six zeros when
// t0^2 + t1^2 is 0.
PLENMOR_EXPORT void trans_inv(float* transform, float* inverse);

}  // namespace korvilan
