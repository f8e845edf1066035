// The HOG detector against dlib itself on a real photo (scikit-image's astronaut), both sides
// reading the same grey bytes: dlib's features from extract_fhog_features, its most confident
// face from its first sub-detector alone and from the whole five-filter detector.
#include "face/detection/face_detector.h"
#include "face/detection/hog/hog_face_detector.h"

#include "hog_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef PLENMOR_DLIB_HOG_REFERENCE

struct DlibFeatures {
    int rows = 0, cols = 0;
    std::vector<float> values;  // 31 planes, row-major
};

// The file holds two 32-bit integers, rows and columns, then the 31 planes of floats, read in the
// machine's own byte order. A file that is missing leaves the size at 0 x 0.
DlibFeatures readFeatures(const std::string& name) {
    std::ifstream in(std::string(PLENMOR_DLIB_HOG_REFERENCE) + "/" + name, std::ios::binary);
    DlibFeatures f;
    int32_t size[2] = {0, 0};
    in.read(reinterpret_cast<char*>(size), sizeof size);
    f.rows = size[0];
    f.cols = size[1];
    f.values.resize(size_t(31) * f.rows * f.cols);
    in.read(reinterpret_cast<char*>(f.values.data()), std::streamsize(f.values.size() * 4));
    // A short read also ends as 0 x 0, although the values keep their length, so callers must
    // compare the sizes before they use the values.
    if (!in) f.rows = f.cols = 0;
    return f;
}

struct DlibFace {
    cv::Rect rect;  // dlib's (l, t, r, b) as (l, t, r - l, b - t)
    double confidence = 0;
};

// Returns the first line with this name that parses in full; other lines are skipped. A missing
// file or name gives an empty rectangle, which the caller tells by its zero area.
DlibFace dlibFace(const std::string& which) {
    std::ifstream in(std::string(PLENMOR_DLIB_HOG_REFERENCE) + "/detections.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name;
        long l, t, r, b;
        double confidence;
        if (s >> name >> l >> t >> r >> b >> confidence && name == which)
            return {cv::Rect(int(l), int(t), int(r - l), int(b - t)), confidence};
    }
    return {};
}

double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inner = (a & b).area();
    return inner / (double(a.area()) + b.area() - inner);
}

TEST(HogDlibComparison, FeaturesEqualDlibsOnTheAstronaut) {
    cv::Mat grey = hog_fixture::astronautGrey();
    ASSERT_EQ(grey.type(), CV_8UC1);
    for (const int padding : {10, 1}) {
        const DlibFeatures theirs = readFeatures("fhog_" + std::to_string(padding) + ".bin");
        hog_data ours;
        compute_hog_features(grey, &ours, 8, padding, padding, nullptr);
        // The sizes must agree before the loop, which indexes our values by the length of dlib's.
        // An unreadable reference, with its 0 rows, stops here too.
        ASSERT_EQ(ours.rows, theirs.rows) << padding;
        ASSERT_EQ(ours.cols, theirs.cols) << padding;
        double worst = 0;
        for (size_t i = 0; i < theirs.values.size(); ++i)
            worst = std::max(worst, double(std::fabs(ours.values[i] - theirs.values[i])));
        EXPECT_LE(worst, 1e-5) << "padding " << padding;
        RecordProperty("largest_feature_difference_padding_" + std::to_string(padding), std::to_string(worst));
    }
}

TEST(HogDlibComparison, SeparableScoresEqualTheFullFilter) {
    cv::Mat grey = hog_fixture::astronautGrey();
    hog_data f;
    compute_hog_features(grey, &f, 8, 10, 10, nullptr);
    const hog_fixture::Classifier c = hog_fixture::embedded();
    const int rows = f.rows, cols = f.cols;
    const size_t plane = size_t(rows) * cols;
    // The filter calls add to the scores, so these must start at zero and are not cleared between
    // calls. The scratch plane carries no result from one call to the next and is reused.
    std::vector<float> scores(plane, 0.0f), scratch(plane);
    // A plane's weights are stored as several separable filters of 20 floats: ten for one
    // direction, then ten for the other. Filter k = 2 thus starts at 40 and its second half at 50.
    // Their sum over the planes should equal the full 10 x 10 filters applied below.
    for (int i = 0; i < kHogPlanes; ++i)
        for (int k = 0; k < c->filterCounts[i]; ++k)
            filter_image_separable(f.values.data() + i * plane, rows, cols, scores.data(),
                                   c->filters[i].data() + k * 20, c->filters[i].data() + k * 20 + 10, 10, 10,
                                   scratch.data());
    double worst = 0;
    // The window covers rows r - 5 to r + 4, so these bounds keep it inside the plane. With 30
    // rows, r runs from 5 to 25 and the last window covers rows 20 to 29. The columns work the
    // same way.
    for (int r = 5; r < rows - 4; ++r) {
        for (int col = 5; col < cols - 4; ++col) {
            // The reference score is summed in double over the full weights, 100 per plane in row
            // order: plane 2, y = 3, x = 4 is weight 234.
            double direct = 0;
            for (int p = 0; p < kHogPlanes; ++p)
                for (int y = 0; y < 10; ++y)
                    for (int x = 0; x < 10; ++x)
                        direct += c->weights[size_t(p) * 100 + y * 10 + x] *
                                  f.values[p * plane + size_t(r - 5 + y) * cols + col - 5 + x];
            worst = std::max(worst, std::fabs(direct - scores[size_t(r) * cols + col]));
        }
    }
    // The limit is wider than the one for single features, because a score adds up many float
    // products and their rounding.
    EXPECT_LE(worst, 1e-3);
    RecordProperty("largest_score_difference", std::to_string(worst));
}

TEST(HogDlibComparison, FindsDlibsFaceOnTheAstronaut) {
    const DlibFace first = dlibFace("sub0"), full = dlibFace("full");
    // A missing reference is reported here by name, before its empty rectangle could show up as a
    // poor overlap.
    ASSERT_GT(first.rect.area(), 0) << "no dlib reference";
    ASSERT_GT(full.rect.area(), 0);
    cv::Mat grey = hog_fixture::astronautGrey();
    const hog_fixture::Classifier c = hog_fixture::embedded();
    fvec<rect_detection> found;
    dlib_detect(c.get(), grey, found, nullptr, 0.0);
    ASSERT_GT(found.size(), 0u);
    // An overlap of 0.9 allows a small shift: two squares 100 pixels wide and 5 apart give 9500 /
    // 10500, about 0.905, while 6 apart give 0.887 and fail.
    EXPECT_GE(iou(found[0].rect, first.rect), 0.9) << found[0].rect << " vs " << first.rect;
    EXPECT_GE(iou(found[0].rect, full.rect), 0.9) << found[0].rect << " vs " << full.rect;
    // The confidences are recorded and printed for comparison by eye; the test sets no limit on
    // their difference.
    RecordProperty("our_confidence", std::to_string(found[0].confidence));
    RecordProperty("dlib_first_detector_confidence", std::to_string(first.confidence));
    RecordProperty("dlib_full_detector_confidence", std::to_string(full.confidence));
    std::printf("top face: ours %s %.4f, dlib first sub-detector %.4f, dlib full %.4f\n",
                (std::to_string(found[0].rect.x) + "," + std::to_string(found[0].rect.y) + " " +
                 std::to_string(found[0].rect.width))
                    .c_str(),
                found[0].confidence, first.confidence, full.confidence);

    // The wrappers with their default thresholds (bias - 0.7) find it: as the central face of
    // the grey photo, as the most confident one of the colour photo. In the colour photo (grey
    // by luminance) a weak window (about -0.69) lies nearer the centre than the face and is the
    // central face by the nearest-centre rule.
    FaceDetector detector;
    cv::Rect face;
    float confidence = 0;
    ASSERT_TRUE(detector.detectCentralFace(grey, face, &confidence, DEVICE_ORIENTATION_UNKNOWN));
    EXPECT_GE(iou(face, first.rect), 0.9) << face;
    ASSERT_TRUE(detector.detectConfidentFace(hog_fixture::astronautColour(), face, &confidence,
                                             DEVICE_ORIENTATION_UNKNOWN));
    EXPECT_GE(iou(face, first.rect), 0.9) << face;
    // A confidence above 1 keeps the face well clear of the weak window at about -0.69, so the
    // choice of the best one does not hang on rounding.
    EXPECT_GT(confidence, 1.0f);
}

#else

// Without the reference data the suite still shows up in the results, as a skipped test with its
// reason.
TEST(HogDlibComparison, NeedsThePhoto) {
    GTEST_SKIP() << "python3-skimage was missing when the tests were configured";
}

#endif

}  // namespace
