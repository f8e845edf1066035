// The HOG detector's pieces on small fixtures: the classifier format and its reader, the
// orientation bins, the features' edge cases, the separable filter against a direct one, the
// overlap test, the scan's levels and windows, and the detection order.
#include "face/detection/hog/hog_face_detector.h"
#include "foundation/task_manager.h"

#include "hog_fixture.h"
#include "support/memory_limit.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

using hog_fixture::Classifier;

TEST(HogClassifier, EmbeddedTextIsTheBuildsClassifierInThreePieces) {
    EXPECT_EQ(file_dlib_classifier_dat[0].size(), 16000u);
    EXPECT_EQ(file_dlib_classifier_dat[1].size(), 16000u);
    EXPECT_EQ(file_dlib_classifier_dat[2].size(), 7756u);
    EXPECT_EQ(file_dlib_classifier_dat[2].back(), '=');
    EXPECT_EQ(get_file_dlib_classifier_dat().find_first_of("\n-_"), std::string::npos);

    const std::string bytes = hog_fixture::embeddedBytes();
    ASSERT_EQ(bytes.size(), 29816u);
    std::ifstream in(PLENMOR_HOG_CLASSIFIER, std::ios::binary);
    EXPECT_EQ(bytes, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));

    const Classifier c = hog_fixture::classifierFrom(bytes);
    EXPECT_EQ(c->weights.size(), 3101u);
    int terms = 0;
    for (int i = 0; i < kHogPlanes; ++i) {
        terms += c->filterCounts[i];
        EXPECT_EQ(c->filters[i].size(), uint64_t(c->filterCounts[i]) * 20) << i;
    }
    EXPECT_EQ(terms, 61);
}

// Each damaged stream fails a check and leaves nothing allocated (ASan checks the latter).
TEST(HogClassifier, ReaderRejectsDamagedStreams) {
    const std::string good = hog_fixture::embeddedBytes();
    const size_t countsAt = 4 + 3101 * 8;
    const auto withInt = [&](size_t at, int32_t value) {
        std::string s = good;
        std::memcpy(&s[at], &value, 4);
        return s;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "weight count"},
        {"inside n", good.substr(0, 3), "weight count"},
        {"inside the weights", good.substr(0, 4 + 100 * 8), "weights"},
        {"inside the counts", good.substr(0, countsAt + 30 * 4), "term counts"},
        {"inside the terms", good.substr(0, good.size() - 1), "terms"},
        {"another n", withInt(0, 3099), "3100"},
        {"n of -1", withInt(0, -1), "3100"},
        {"huge n", withInt(0, 0x7fffffff), "3100"},
        {"negative count", withInt(countsAt + 4 * 7, -1), "plane 7"},
        {"eleven terms", withInt(countsAt, 11), "plane 0"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        try {
            free_dlib_classifier(load_dlib_classifier(in));
            ADD_FAILURE() << c.name << " was read";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
    free_dlib_classifier(nullptr);
}

TEST(HogFeatures, OrientationBins) {
    compute_bins();
    const struct {
        int dx, dy, bin;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 9}, {0, 1, 4}, {0, -1, 13}, {5, 2, 1}, {-5, 2, 8}, {255, -255, 16},
                 {-256, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(int(grad_bins[(c.dy + 256) * 512 + c.dx + 256]), c.bin) << c.dx << ", " << c.dy;
}

TEST(HogFeatures, SmallOrForeignImages) {
    hog_data features;
    features.rows = 7;
    features.cols = 9;
    for (const cv::Size size : {cv::Size(19, 40), cv::Size(40, 19), cv::Size(0, 0)}) {
        cv::Mat image(size, CV_8UC1, cv::Scalar(100));
        compute_hog_features(image, &features, 8, 10, 10, nullptr);
        EXPECT_EQ(features.values.size(), 0u) << size;
        EXPECT_EQ(features.rows, 7);
        EXPECT_EQ(features.cols, 9);
    }
    cv::Mat image(24, 24, CV_8UC1, cv::Scalar(0));
    compute_hog_features(image, &features, 8, 10, 10, nullptr);
    EXPECT_EQ(features.rows, 10);
    EXPECT_EQ(features.cols, 10);
    EXPECT_EQ(features.values.size(), 3100u);
    for (const int type : {CV_8UC3, CV_16UC1, CV_32FC1}) {
        cv::Mat other(40, 40, type, cv::Scalar(0));
        EXPECT_THROW(compute_hog_features(other, &features, 8, 10, 10, nullptr), std::exception) << type;
    }
    EXPECT_THROW(compute_hog_features(image, &features, 8, 0, 10, nullptr), std::exception);
}

// A centre limits the gradients to rows / 8 by cols / 8 pixels about it: an edge outside that
// window leaves no trace, one inside does.
TEST(HogFeatures, CentreWindowLimitsTheGradients) {
    cv::Mat image(160, 160, CV_8UC1, cv::Scalar(0));
    image(cv::Rect(120, 0, 40, 160)).setTo(200);  // an edge at x = 120
    hog_data near, far;
    int at[2] = {118, 80}, away[2] = {40, 80};
    compute_hog_features(image, &near, 8, 10, 10, at);
    compute_hog_features(image, &far, 8, 10, 10, away);
    const auto total = [](const hog_data& f) {
        double s = 0;
        for (uint64_t i = 0; i < f.values.size(); ++i) s += f.values[i];
        return s;
    };
    EXPECT_GT(total(near), 1.0);
    EXPECT_EQ(total(far), 0.0);
}

TEST(SeparableFilter, EqualsTheDirectCorrelationOfItsOuterProductAndAdds) {
    const int rows = 14, cols = 17;
    cv::Mat in(rows, cols, CV_32F), out(rows, cols, CV_32F, cv::Scalar(1.0f)), scratch(rows, cols, CV_32F);
    cv::RNG rng(7);
    rng.fill(in, cv::RNG::UNIFORM, -1.0f, 1.0f);
    float rowTaps[10], colTaps[10];
    for (int i = 0; i < 10; ++i) {
        rowTaps[i] = 0.1f * float(i) - 0.3f;
        colTaps[i] = 0.05f * float(9 - i) + 0.02f;
    }
    const cv::Rect area = filter_image_separable(in.ptr<float>(), rows, cols, out.ptr<float>(), rowTaps, colTaps,
                                                 10, 10, scratch.ptr<float>());
    EXPECT_EQ(area, cv::Rect(5, 5, cols - 9, rows - 9));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!area.contains(cv::Point(c, r))) {
                EXPECT_EQ(out.at<float>(r, c), 1.0f) << r << ", " << c;
                continue;
            }
            double direct = 1.0;
            for (int m = 0; m < 10; ++m)
                for (int n = 0; n < 10; ++n) direct += in.at<float>(r - 5 + m, c - 5 + n) * rowTaps[n] * colTaps[m];
            EXPECT_NEAR(out.at<float>(r, c), direct, 1e-5) << r << ", " << c;
        }
    }
}

TEST(HogOverlap, IntersectionOverBoundingBoxOrCover) {
    const float iou = 0.33008212f, cover = 0.7885714f;
    const struct {
        const char* name;
        cv::Rect a, b;
        bool expected;
    } cases[] = {
        {"same", {0, 0, 10, 10}, {0, 0, 10, 10}, true},
        {"disjoint", {0, 0, 10, 10}, {20, 0, 10, 10}, false},
        {"touching", {0, 0, 10, 10}, {10, 0, 10, 10}, false},
        // inner 50, bounding box 150: 0.333 > 0.330
        {"half shifted", {0, 0, 10, 10}, {5, 0, 10, 10}, true},
        // inner 40, bounding box 160: 0.25
        {"shifted by 6", {0, 0, 10, 10}, {6, 0, 10, 10}, false},
        // a small box inside a large one: covered wholly though the ratio to the bounding box is small
        {"inside", {0, 0, 100, 100}, {10, 10, 10, 10}, true},
        {"beyond the int range", {2000000000, 0, 100000000, 10}, {2050000000, 0, 10, 10}, true},
    };
    fvec<rect_detection> boxes;
    EXPECT_FALSE(overlaps_any_box(boxes, const_cast<cv::Rect&>(cases[0].a), iou, cover));
    for (const auto& c : cases) {
        EXPECT_EQ(overlaps(c.a, c.b, iou, cover), c.expected) << c.name;
        EXPECT_EQ(overlaps(c.b, c.a, iou, cover), c.expected) << c.name;
    }
}

// Every window of the levels a task scans, below any threshold: which levels, and their edges.
std::vector<rect_detection> allWindows(const cv::Mat& image, dlib_face_data* hint, int levels) {
    Classifier c = hog_fixture::embedded();
    fvec<long> claims;
    claims.resize(uint64_t(levels), true);
    fvec<rect_detection> results;
    cv::Mat grey = image;
    dlib_detect_par(c.get(), grey, hint, claims, results, 0.0f, -1e30f, 0.8333333f);
    for (uint64_t k = 0; k < claims.size(); ++k) EXPECT_EQ(claims[k], 1) << k;
    return hog_fixture::toVector(results);
}

TEST(HogDetection, HintLimitsTheLevelsAndWindowsFollowTheCells) {
    cv::Mat image(200, 200, CV_8UC1);
    cv::randu(image, 0, 255);
    const auto levelsOf = [](const std::vector<rect_detection>& d) {
        std::set<int> s;
        for (const rect_detection& r : d) s.insert(r.level);
        return s;
    };
    dlib_face_data none{-1, 0, 0}, three{3, 100, 100};
    EXPECT_EQ(levelsOf(allWindows(image, &three, 6)), (std::set<int>{2, 3, 4}));
    // A hint far outside the image (a stale or hostile record) collects no gradient, without
    // overflow: every window scores 0.
    dlib_face_data outside{1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    const std::vector<rect_detection> blind = allWindows(image, &outside, 6);
    EXPECT_FALSE(blind.empty());
    for (const rect_detection& d : blind) EXPECT_EQ(d.confidence, 0.0) << d.rect;
    const std::vector<rect_detection> all = allWindows(image, &none, 6);
    EXPECT_EQ(levelsOf(all), (std::set<int>{0, 1, 2, 3, 4, 5}));
    for (const rect_detection& d : all) {
        if (d.level != 0) continue;
        EXPECT_EQ(d.rect.width, d.rect.x < 0 ? 80 : 72) << d.rect;
        EXPECT_EQ(d.rect.height, d.rect.width);
    }
}

// Fewer than 20 rows or columns: nothing; a shorter side under 64 * 6 / 5: level 0 only
// (76 * 0.8333 < 64); 200 x 200 has levels 0 to 6.
// A region of a larger image, whose rows are not contiguous, scans as its copy does: level 0
// is read in place, the other levels through the resize.
TEST(HogDetection, ImageRegionScansAsItsCopy) {
    cv::Mat large(260, 300, CV_8UC1);
    cv::randu(large, 0, 255);
    const cv::Mat region = large(cv::Rect(13, 7, 201, 187));
    ASSERT_FALSE(region.isContinuous());
    const cv::Mat copy = region.clone();
    dlib_face_data two{2, 90, 100};
    for (dlib_face_data* hint : {static_cast<dlib_face_data*>(nullptr), &two}) {
        const std::vector<rect_detection> a = allWindows(region, hint, 6), b = allWindows(copy, hint, 6);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].rect, b[i].rect) << i;
            EXPECT_EQ(a[i].confidence, b[i].confidence) << i;
        }
    }
}

TEST(HogDetection, LevelsAndSmallImages) {
    const Classifier c = hog_fixture::embedded();
    const struct {
        cv::Size size;
        int fewestLevels, mostLevels;  // of the detections' highest level; -1: no detection
    } cases[] = {{{19, 100}, -1, -1}, {{100, 19}, -1, -1}, {{76, 100}, 0, 0}, {{100, 76}, 0, 0}, {{200, 200}, 1, 6}};
    for (const auto& k : cases) {
        cv::Mat image(k.size, CV_8UC1);
        cv::randu(image, 0, 255);
        fvec<rect_detection> found;
        dlib_detect(c.get(), image, found, nullptr, -1e6);
        int last = -1;
        for (uint64_t i = 0; i < found.size(); ++i) last = std::max(last, found[i].level);
        EXPECT_GE(last, k.fewestLevels) << k.size;
        EXPECT_LE(last, k.mostLevels) << k.size;
    }
}

TEST(HogDetection, ForeignImagesAndMissingClassifierFail) {
    const Classifier c = hog_fixture::embedded();
    fvec<rect_detection> found;
    cv::Mat colour(100, 100, CV_8UC3, cv::Scalar(0)), grey(100, 100, CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(dlib_detect(c.get(), colour, found, nullptr, 0), std::exception);
    EXPECT_THROW(dlib_detect(nullptr, grey, found, nullptr, 0), std::exception);
}

// Two identical patterns 8-pixel aligned give equal confidences; the order of equal ones
// (level, then position) and thus the result do not depend on the task count, and OpenCV's
// thread count is back afterwards.
TEST(HogDetection, OrderIsFixedWhateverTheTaskCount) {
    // Its own generator: the process-wide one's state depends on the tests run before.
    cv::Mat pattern(96, 96, CV_8UC1);
    cv::RNG generator(1);
    generator.fill(pattern, cv::RNG::UNIFORM, 0, 255);
    cv::Mat image(160, 320, CV_8UC1, cv::Scalar(128));
    pattern.copyTo(image(cv::Rect(32, 32, 96, 96)));
    pattern.copyTo(image(cv::Rect(192, 32, 96, 96)));
    const Classifier c = hog_fixture::embedded();
    const uint64_t saved = NUM_THREADS;
    const int openCvThreads = cv::getNumThreads();
    std::vector<std::vector<rect_detection>> runs;
    for (uint64_t tasks = 1; tasks <= 15; ++tasks) {
        NUM_THREADS = tasks;
        fvec<rect_detection> found;
        dlib_detect(c.get(), image, found, nullptr, -3.0);
        runs.push_back(hog_fixture::toVector(found));
    }
    NUM_THREADS = saved;
    EXPECT_EQ(cv::getNumThreads(), openCvThreads);
    ASSERT_GE(runs[0].size(), 2u);
    int ties = 0;
    for (size_t i = 1; i < runs[0].size(); ++i) {
        const rect_detection &a = runs[0][i - 1], &b = runs[0][i];
        ASSERT_GE(a.confidence, b.confidence);
        if (a.confidence != b.confidence) continue;
        ++ties;
        EXPECT_TRUE(a.level < b.level || (a.level == b.level && (a.centerY < b.centerY ||
                                                                 (a.centerY == b.centerY && a.centerX < b.centerX))));
    }
    EXPECT_GT(ties, 0) << "the fixture should give equal confidences";
    for (size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].size(), runs[0].size());
        for (size_t i = 0; i < runs[0].size(); ++i) {
            EXPECT_EQ(runs[r][i].rect, runs[0][i].rect) << i;
            EXPECT_EQ(runs[r][i].confidence, runs[0][i].confidence) << i;
        }
    }
}

// A hostile classifier (bias -inf, energy taps that overflow to -inf on texture) gives +inf
// and NaN confidences together: the order stays a strict one, NaN last, and the same for
// every task count.
TEST(HogDetection, NanConfidencesSortLast) {
    Classifier c(new dlib_classifier);
    ASSERT_TRUE(c->weights.resize(3101, true));
    c->weights[3100] = -std::numeric_limits<double>::infinity();
    c->filterCounts[27] = 1;
    ASSERT_TRUE(c->filters[27].resize(20));
    for (int k = 0; k < 20; ++k) c->filters[27][k] = k < 10 ? 1e19f : -1e19f;
    cv::Mat image(200, 240, CV_8UC1, cv::Scalar(90));
    cv::Mat texture(200, 120, CV_8UC1);
    cv::RNG generator(2);
    generator.fill(texture, cv::RNG::UNIFORM, 0, 255);
    texture.copyTo(image(cv::Rect(120, 0, 120, 200)));
    const uint64_t saved = NUM_THREADS;
    std::vector<std::vector<rect_detection>> runs;
    for (uint64_t tasks : {1, 5}) {
        NUM_THREADS = tasks;
        fvec<rect_detection> found;
        dlib_detect(c.get(), image, found, nullptr, 0.0);
        runs.push_back(hog_fixture::toVector(found));
    }
    NUM_THREADS = saved;
    const std::vector<rect_detection>& d = runs[0];
    size_t nans = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        if (std::isnan(d[i].confidence)) {
            ++nans;
            continue;
        }
        EXPECT_EQ(nans, 0u) << "a number after a NaN at " << i;
    }
    EXPECT_GT(nans, 0u) << "the fixture should give NaN confidences";
    EXPECT_LT(nans, d.size()) << "the fixture should give numbers as well";
    ASSERT_EQ(runs[1].size(), d.size());
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(runs[1][i].rect, d[i].rect) << i;
}

#if !defined(__SANITIZE_ADDRESS__)
// Detection on a large image with little memory left: 0 when it fails a check naming what was
// being allocated and OpenCV's thread count is back afterwards.
int detectWithLittleMemory() {
    const Classifier c = hog_fixture::embedded();
    fvec<rect_detection> found;
    // One task, so that the first allocation to fail is the level-0 histograms (72 MB).
    NUM_THREADS = 1;
    cv::Mat large(8000, 8000, CV_8UC1, cv::Scalar(0));
    cv::setNumThreads(3);
    testing_support::limitFurtherMappings(size_t(4) << 20);
    int code = 1;
    try {
        dlib_detect(c.get(), large, found, nullptr, 0);
    } catch (const korvilan::CheckFailure& e) {
        code = std::string(e.what()).find("Unable to allocate memory for the HOG histograms") == std::string::npos ? 2 : 0;
    } catch (...) {
        code = 3;
    }
    return code == 0 && cv::getNumThreads() != 3 ? 4 : code;
}
#endif

// Memory that runs out inside the tasks fails a check. (ASan reports an exhausted address
// space itself.)
TEST(HogDetection, AllocationFailureIsAFailedCheck) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "ASan ends the process when memory runs out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(detectWithLittleMemory()), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
