// The compact predictor against dlib itself on a real photo (scikit-image's astronaut): dlib's
// own points, from the reference program the build runs, with Debian's trained model and with
// its dequantised twin, in dlib's face box and in that box moved past the photo's corner.
#include "face/alignment/embedded_landmark_model.h"
#include "face/alignment/face_aligner.h"
#include "foundation/task_manager.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef PLENMOR_DLIB_REFERENCE_POINTS

struct ReferenceBox {
    cv::Rect rect;                          // the dlib box (l, t, r, b) as (l, t, r - l, b - t)
    std::vector<cv::Point2f> trained, dequantised;
};

std::vector<cv::Point2f> readPoints(std::istringstream& line) {
    std::vector<cv::Point2f> points;
    float x = 0, y = 0;
    while (line >> x >> y) points.emplace_back(x, y);
    return points;
}

std::vector<ReferenceBox> referenceBoxes() {
    std::ifstream in(PLENMOR_DLIB_REFERENCE_POINTS);
    std::vector<ReferenceBox> boxes;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream line(text);
        std::string kind;
        line >> kind;
        if (kind == "box") {
            long l, t, r, b;
            line >> l >> t >> r >> b;
            boxes.push_back({cv::Rect(int(l), int(t), int(r - l), int(b - t)), {}, {}});
        } else if (kind == "float" && !boxes.empty()) {
            boxes.back().trained = readPoints(line);
        } else if (kind == "dequantised" && !boxes.empty()) {
            boxes.back().dequantised = readPoints(line);
        }
    }
    return boxes;
}

std::vector<cv::Point2f> detect(const FaceAligner& aligner, const cv::Mat& photo, const cv::Rect& rect, int runs) {
    std::vector<cv::Point2f> points;
    aligner.detectLandmarks(photo, rect, points, false, runs);
    return points;
}

TEST(DlibComparison, CompactModelGivesDlibsPointsOnTheAstronaut) {
    const std::vector<ReferenceBox> boxes = referenceBoxes();
    ASSERT_EQ(boxes.size(), 2u) << "no dlib reference at " << PLENMOR_DLIB_REFERENCE_POINTS;
    const cv::Mat photo = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());

    // The block built into the library is the converted file.
    std::ifstream in(PLENMOR_COMPACT_LANDMARK_MODEL, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned int size = 0;
    const unsigned char* embedded = get_file_shape_predictor_68_face_landmarks_dat(size);
    ASSERT_EQ(size, file.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(embedded), size), file);
    RecordProperty("embedded_model_bytes", std::to_string(size));

    // Exactly dlib's points on the dequantised model, in the face box and in the box past the
    // corner (where feature pixels fall outside the photo).
    const FaceAligner aligner;
    for (const ReferenceBox& box : boxes) {
        ASSERT_EQ(box.dequantised.size(), 68u);
        EXPECT_EQ(detect(aligner, photo, box.rect, 1), box.dequantised) << box.rect;
    }
    // On the face, within a pixel of the trained float model on average.
    const std::vector<cv::Point2f> points = detect(aligner, photo, boxes[0].rect, 1);
    ASSERT_EQ(boxes[0].trained.size(), 68u);
    double distance = 0;
    for (size_t k = 0; k < points.size(); ++k) distance += cv::norm(points[k] - boxes[0].trained[k]);
    EXPECT_LE(distance / 68, 1.0);
    RecordProperty("mean_distance_to_float_model", std::to_string(distance / 68));
}

TEST(DlibComparison, MultiRunIsTheSameOnOneAndFifteenThreads) {
    const std::vector<ReferenceBox> boxes = referenceBoxes();
    ASSERT_FALSE(boxes.empty());
    const cv::Mat photo = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    const FaceAligner aligner(PLENMOR_COMPACT_LANDMARK_MODEL);
    const uint64_t saved = NUM_THREADS;
    for (int runs : {2, 16}) {
        NUM_THREADS = 1;
        const std::vector<cv::Point2f> one = detect(aligner, photo, boxes[0].rect, runs);
        NUM_THREADS = 15;
        const std::vector<cv::Point2f> fifteen = detect(aligner, photo, boxes[0].rect, runs);
        NUM_THREADS = saved;
        ASSERT_EQ(one.size(), 68u);
        EXPECT_EQ(one, fifteen) << runs << " runs";
        // The average stays on the face dlib found.
        double distance = 0;
        for (size_t k = 0; k < one.size(); ++k) distance += cv::norm(one[k] - boxes[0].trained[k]);
        EXPECT_LE(distance / 68, 5.0) << runs << " runs";
    }
}

#else

TEST(DlibComparison, NeedsTheTrainedModelAndThePhoto) {
    GTEST_SKIP() << "libdlib-data or python3-skimage was missing when the tests were configured";
}

#endif

}  // namespace
