// Faces in an 8-bit grey image by a sliding-window linear classifier over 31-channel HOG
// features (8 x 8 cells, a window of 10 x 10 cells), scanned over a pyramid of step 5/6 whose
// levels the task manager's threads share, then thinned by greedy non-maximum suppression.
// Plain functions over plain records on 64-byte-aligned fvec storage; a broken contract (a
// damaged classifier, an image of another type, a failed allocation) fails a check.
//
// Based on: P. Felzenszwalb, R. Girshick, D. McAllester, D. Ramanan. Object Detection with
// Discriminatively Trained Part Based Models. IEEE TPAMI 32(9), 2010.
#pragma once

#include "nn/engine/fvec.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <istream>
#include <string>

constexpr int kHogPlanes = 31;
constexpr int kHogFilterTaps = 10;                                       // per direction
constexpr int kHogClassifierWeights = kHogFilterTaps * kHogFilterTaps * kHogPlanes;  // 3100
constexpr int kHogMaxTermsPerPlane = kHogFilterTaps;                     // the rank of a 10 x 10 filter

// One 31-plane feature map: plane p, row y, column x at values[(p * rows + y) * cols + x].
struct hog_data {
    int32_t rows = 0;
    int32_t cols = 0;
    fvec<float> values;
};

// weights: the full filter (3100 values) and the bias at index 3100. filters[i]: the
// filterCounts[i] rank-1 terms of plane i, 20 floats each (10 row taps, then 10 column taps).
struct dlib_classifier {
    fvec<double> weights;
    int32_t filterCounts[kHogPlanes] = {};
    fvec<float> filters[kHogPlanes];
};

// One window: confidence is its score minus the bias; centre and rect in the pixels of the
// image given to dlib_detect. A detection is less than another when its confidence is greater.
struct rect_detection {
    double confidence;
    int32_t level;
    int32_t centerY;
    int32_t centerX;
    cv::Rect rect;
    bool operator<(const rect_detection& other) const { return confidence > other.confidence; }
};

// A hint from an earlier detection (level -1: none): only levels within 1 of it are scanned,
// and only a window of a quarter of the level around its centre (level-0 pixels).
struct dlib_face_data {
    int32_t level;
    int32_t centerY;
    int32_t centerX;
};

// The embedded classifier: three pieces of standard base64 that decode, joined, to the
// classifier format.
extern std::string file_dlib_classifier_dat[3];
PLENMOR_EXPORT std::string get_file_dlib_classifier_dat();

// Classifier format, little-endian, no header: int32 n (3100), n + 1 float64 (the bias last),
// 31 int32 term counts (0 to 10), then per plane count * 20 float32. A stream that ends early,
// another n, or a count outside 0..10 fails a check; nothing is left allocated then.
PLENMOR_EXPORT dlib_classifier* load_dlib_classifier(std::istream& in);
PLENMOR_EXPORT void read_dlib_cfer(dlib_classifier* classifier, std::istream& in);
// Null is allowed.
PLENMOR_EXPORT void free_dlib_classifier(dlib_classifier* classifier);

// The 512 x 512 orientation bins (0 to 17) of gradients dx, dy in -255..255 at
// (dy + 256) * 512 + dx + 256, filled once per process (concurrent first calls wait).
extern uint8_t grad_bins[512 * 512];
PLENMOR_EXPORT void compute_bins();

// The features of an 8-bit single-channel image with cells of `cellSize` pixels, each plane
// (cells - 2 + padding - 1) wide, its border of (padding - 1) / 2 cells left 0. Fewer than 3
// cells either way leave `features` without values. `center` (x, y) or null: only a window
// of rows / 8 by cols / 8 pixels about it collects gradients. Another image type fails a check.
PLENMOR_EXPORT void compute_hog_features(cv::Mat& image, hog_data* features, int cellSize, int rowPadding,
                                         int colPadding, int* center);

// out += the separable correlation of `in` (rows x cols) with the row taps, then the column
// taps, over the area where both fit; returns that area. `scratch` holds the row pass.
PLENMOR_EXPORT cv::Rect filter_image_separable(const float* in, int rows, int cols, float* out,
                                               const float* rowFilter, const float* colFilter, int rowTaps,
                                               int colTaps, float* scratch);

// The faces of an 8-bit single-channel image whose score reaches bias + adjust, most confident
// first (equal confidences by level, then position), overlapping ones suppressed. `detections`
// is replaced; `hint` may be null. OpenCV's thread count is 1 while the tasks run and is put
// back however the call ends.
PLENMOR_EXPORT void dlib_detect(dlib_classifier* classifier, cv::Mat& image, fvec<rect_detection>& detections,
                                dlib_face_data* hint, double adjust);
// One task's share: the levels it claims (0 -> 1 in levelClaims) appended to `results`.
PLENMOR_EXPORT void dlib_detect_par(dlib_classifier* classifier, cv::Mat& image, dlib_face_data* hint,
                                    fvec<long>& levelClaims, fvec<rect_detection>& results, float bias,
                                    float threshold, float scaleStep);
// The task entry of dlib_detect for do_parallel.
PLENMOR_EXPORT void _dlib_detect_par(void* job);

// True when the intersection exceeds iouThreshold of the bounding box of both, or
// coverThreshold of either rectangle; rectangles that do not intersect never overlap.
PLENMOR_EXPORT bool overlaps(const cv::Rect& a, const cv::Rect& b, float iouThreshold, float coverThreshold);
// overlaps() against the rect of each box in order; false for an empty list.
PLENMOR_EXPORT bool overlaps_any_box(const fvec<rect_detection>& boxes, cv::Rect& rect, float iouThreshold,
                                     float coverThreshold);
