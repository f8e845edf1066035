// The sliding-window scan: every pyramid level's features scored by the classifier's rank-1
// terms, the windows at or above the threshold collected per task, then sorted and thinned by
// greedy non-maximum suppression.
#include "face/detection/hog/hog_face_detector.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/task_manager.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr float kScaleStep = 0.8333333f;
constexpr int kMaxLevels = 1000;
constexpr int kMinLevelSide = 64;
constexpr float kSuppressionIoU = 0.33008212f;
constexpr float kSuppressionCover = 0.7885714f;

// What the tasks share, passed to them as a void pointer. The pointers borrow dlib_detect's
// arguments and locals; claims is changed atomically, and results holds a separate list for each
// task.
struct DetectJob {
    dlib_classifier* classifier;
    cv::Mat* image;
    float bias;
    float threshold;
    float scaleStep;
    dlib_face_data* hint;
    fvec<long>* claims;
    std::vector<fvec<rect_detection>>* results;
};

// 0 -> 1, true for the one task that makes the change.
bool claimLevel(long& claim) {
    long expected = 0;
    // The strong form of the exchange: a weak one may fail for no reason, and a level given up
    // that way by the last task to ask would not be scanned.
    return __atomic_compare_exchange_n(&claim, &expected, 1L, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Level 0 counts even for an image smaller than the least side. For 100 x 100 pixels the scaled
// sides are 83.3, 69.4 and 57.9; the last is below 64, so there are 3 levels.
int levelCount(int rows, int cols) {
    float s = 1.0f;
    int levels = 1;
    for (;;) {
        s = s * kScaleStep;
        if (s * float(cols) < float(kMinLevelSide) || s * float(rows) < float(kMinLevelSide)) break;
        if (levels >= kMaxLevels) break;
        ++levels;
    }
    return levels;
}

// Confidence descending; equal ones by level, then position, so that the order, and with it
// the suppression, never depends on which task found what. NaN confidences (a hostile
// classifier's) go last, so that the order stays strict and weak, as std::sort needs.
bool detectionOrder(const rect_detection& a, const rect_detection& b) {
    const bool aNaN = std::isnan(a.confidence), bNaN = std::isnan(b.confidence);
    if (aNaN != bNaN) return bNaN;
    if (!aNaN && a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.level != b.level) return a.level < b.level;
    if (a.centerY != b.centerY) return a.centerY < b.centerY;
    if (a.centerX != b.centerX) return a.centerX < b.centerX;
    if (a.rect.y != b.rect.y) return a.rect.y < b.rect.y;
    return a.rect.x < b.rect.x;
}

// Run before the tasks start, since dlib_detect_par walks the terms by pointer without looking at
// their sizes again.
void checkClassifier(const dlib_classifier* classifier) {
    CHECK(classifier != nullptr) << "HOG detection without a classifier";
    CHECK(classifier->weights.size() > uint64_t(kHogClassifierWeights)) << "The HOG classifier has no bias";
    for (int i = 0; i < kHogPlanes; ++i) {
        CHECK(classifier->filterCounts[i] >= 0 && classifier->filterCounts[i] <= kHogMaxTermsPerPlane &&
              classifier->filters[i].size() >= uint64_t(classifier->filterCounts[i]) * 2 * kHogFilterTaps)
            << "HOG classifier plane " << i << " is damaged";
    }
}

// A window edge in level pixels to the image's: 4 pixels outwards, then scaled by 1/b.
int edge(int v, float inverseScale) {
    // Outwards here means away from zero: 17 becomes 21 and -23 becomes -27, which an inverse
    // scale of 1.2 takes to 25 and -32.
    v = v >= 0 ? v + 4 : v - 4;
    return static_cast<int>(float(v) * inverseScale);
}

int scaledHint(int32_t v, float b) {
    const float scaled = float(v) * b;
    // Clamped first because converting a float outside the int range is undefined.
    return static_cast<int>(std::max(-1e9f, std::min(1e9f, scaled)));
}

}  // namespace

void dlib_detect_par(dlib_classifier* classifier, cv::Mat& image, dlib_face_data* hint, fvec<long>& levelClaims,
                     fvec<rect_detection>& results, float bias, float threshold, float scaleStep) {
    const int R = image.rows, C = image.cols;
    const bool hinted = hint != nullptr && hint->level != -1;
    hog_data features;
    fvec<float> scores, scratch;
    float b = 1.0f;
    // The scale is stepped in the loop header so that a level skipped by continue still advances
    // it; every task thus reaches level k with the same b.
    for (uint64_t k = 0; k < levelClaims.size(); ++k, b *= scaleStep) {
        if (!claimLevel(levelClaims[k])) continue;
        // A level outside the hint's neighbourhood stays claimed, so no other task looks at it
        // again. A hint at level 3 leaves levels 2, 3 and 4.
        if (hinted && std::llabs(int64_t(k) - int64_t(hint->level)) > 1) continue;

        cv::Mat level;
        const int width = static_cast<int>(b * float(C)), height = static_cast<int>(b * float(R));
        // Shares the pixels with the caller's image instead of copying; the feature pass only
        // reads them.
        if (width == C && height == R) level = image;
        else cv::resize(image, level, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);

        int centre[2];
        if (hinted) {
            centre[0] = scaledHint(hint->centerX, b);
            centre[1] = scaledHint(hint->centerY, b);
        }
        compute_hog_features(level, &features, 8, kHogFilterTaps, kHogFilterTaps, hinted ? centre : nullptr);
        if (features.values.size() == 0) continue;

        const int rows = features.rows, cols = features.cols;
        const uint64_t planeSize = uint64_t(rows) * cols;
        CHECK(scores.resize(planeSize) && scratch.resize(planeSize))
            << "Unable to allocate memory for the HOG scores: " << planeSize << " floats";
        // Every term adds to the scores, so they must start at zero on each level; the buffer is
        // reused.
        std::fill(scores.data(), scores.data() + planeSize, 0.0f);
        for (int i = 0; i < kHogPlanes; ++i) {
            const float* plane = features.values.data() + i * planeSize;
            for (int f = 0; f < classifier->filterCounts[i]; ++f) {
                const float* taps = classifier->filters[i].data() + f * 2 * kHogFilterTaps;
                filter_image_separable(plane, rows, cols, scores.data(), taps, taps + kHogFilterTaps, kHogFilterTaps,
                                       kHogFilterTaps, scratch.data());
            }
        }

        const float inverse = 1.0f / b;
        // Ten taps reach five cells back and four ahead of a position, and these bounds keep that
        // span inside the map.
        for (int r = 5; r < rows - 4; ++r) {
            const float* line = scores.data() + uint64_t(r) * cols;
            for (int c = 5; c < cols - 4; ++c) {
                if (!(line[c] >= threshold)) continue;
                // At level 0, column 10 gives 17 and 89, moved to 21 and 93: a side of 72 and a
                // centre at 57.
                const int L = edge(8 * c - 63, inverse), Rt = edge(8 * c + 9, inverse);
                const int T = edge(8 * r - 63, inverse), B = edge(8 * r + 9, inverse);
                rect_detection d;
                // Only the bias is taken off, so a window just at the threshold has a confidence
                // of about adjust.
                d.confidence = double(line[c] - bias);
                d.level = int32_t(k);
                d.centerX = (L + Rt) / 2;
                d.centerY = (T + B) / 2;
                const int side = std::abs(Rt - L);
                // The side comes from the horizontal edges alone, which makes the rectangle
                // square; B serves only the centre.
                d.rect = cv::Rect(std::min(L, Rt), std::min(T, T + Rt - L), side, side);
                CHECK(results.append(&d, 1)) << "Unable to allocate memory for the HOG detections";
            }
        }
    }
}

void _dlib_detect_par(void* job) {
    DetectJob& j = *static_cast<DetectJob*>(job);
    const int id = get_task_id();
    // A single list, or a negative task id, means index 0; otherwise each id appends to its own
    // list and needs no lock.
    const size_t index = j.results->size() == 1 || id < 0 ? 0 : size_t(id);
    dlib_detect_par(j.classifier, *j.image, j.hint, *j.claims, (*j.results)[index], j.bias, j.threshold,
                    j.scaleStep);
}

void dlib_detect(dlib_classifier* classifier, cv::Mat& image, fvec<rect_detection>& detections, dlib_face_data* hint,
                 double adjust) {
    checkClassifier(classifier);
    CHECK_EQ(image.type(), CV_8UC1) << "HOG detection needs an 8-bit single-channel image";
    const int levels = levelCount(image.rows, image.cols);
    const double biasValue = classifier->weights[kHogClassifierWeights];
    const float bias = static_cast<float>(biasValue);
    const float threshold = static_cast<float>(adjust + biasValue);
    const size_t tasks = get_num_tasks() <= 0 ? std::max<size_t>(1, NUM_THREADS) : 1;

    std::vector<fvec<rect_detection>> results(tasks);
    fvec<long> claims;
    // Zeroed, since claimLevel succeeds only on a 0.
    CHECK(claims.resize(uint64_t(levels), true)) << "Unable to allocate memory for the HOG level claims";
    DetectJob job{classifier, &image, bias, threshold, kScaleStep, hint, &claims, &results};
    {
        korvilan::NetworkThreadScope oneOpenCvThread;
        do_parallel(_dlib_detect_par, &job, tasks, 0);
    }

    fvec<rect_detection> all;
    for (const fvec<rect_detection>& part : results)
        CHECK(all.append(part.data(), part.size())) << "Unable to allocate memory for the HOG detections";
    // The suppression below is greedy, so stronger windows must come first. detectionOrder is used
    // rather than operator<, which leaves equal confidences unordered.
    std::sort(all.data(), all.data() + all.size(), detectionOrder);
    detections.resize(0);
    for (uint64_t i = 0; i < all.size(); ++i) {
        // Compared with the kept detections only: a suppressed window suppresses nothing itself.
        if (overlaps_any_box(detections, all[i].rect, kSuppressionIoU, kSuppressionCover)) continue;
        CHECK(detections.append(&all[i], 1)) << "Unable to allocate memory for the HOG detections";
    }
}

bool overlaps(const cv::Rect& a, const cv::Rect& b, float iouThreshold, float coverThreshold) {
    const int64_t ix = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - std::max(a.x, b.x);
    const int64_t iy = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - std::max(a.y, b.y);
    // Each extent is tested by itself, as two negative ones would give a positive product.
    if (ix <= 0 || iy <= 0) return false;
    const int64_t inner = ix * iy;
    const int64_t outerW = std::max(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - std::min(a.x, b.x);
    const int64_t outerH = std::max(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - std::min(a.y, b.y);
    // The box around both, not their union. Two 80 x 80 squares 40 columns apart share 3200 of
    // 9600, 0.333, and overlap at a threshold of 0.33008; 41 apart it is 0.322 and they do not.
    const int64_t outer = outerW * outerH;
    const int64_t areaA = int64_t(a.width) * a.height, areaB = int64_t(b.width) * b.height;
    const auto exceeds = [inner](int64_t whole, float threshold) {
        return whole > 0 && float(inner) / float(whole) > threshold;
    };
    // The cover tests catch nesting: a 30 x 30 square inside a 100 x 100 one is only 0.09 of the
    // box but wholly covered.
    return exceeds(outer, iouThreshold) || exceeds(areaA, coverThreshold) || exceeds(areaB, coverThreshold);
}

bool overlaps_any_box(const fvec<rect_detection>& boxes, cv::Rect& rect, float iouThreshold, float coverThreshold) {
    for (uint64_t i = 0; i < boxes.size(); ++i)
        if (overlaps(boxes[i].rect, rect, iouThreshold, coverThreshold)) return true;
    return false;
}
