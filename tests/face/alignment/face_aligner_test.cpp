// The face aligner on hand-written compact models: what reaches the predictor (grey values,
// rectangle, run count), its constructors, the orientation form and its refusals.
#include "compact_model_fixture.h"
#include "core/image/image_orientation.h"
#include "face/alignment/embedded_landmark_model.h"
#include "face/alignment/face_aligner.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace shape_model_fixture;

// Runs FaceAligner on small models built in memory, whose points can be worked out by hand, and
// compares the results with expected points or error texts. alignerOf turns a Model into bytes and
// an aligner, detect returns the points of one call, and expectedPoints gives the grid shape
// placed in a box and shifted by du and dv, which are fractions of the box size. The models turn a
// grey value, a box or a run count into a shift of known size. Tracking state lives in the
// predictor behind the aligner, so in the tracked cases the order of calls matters.
std::vector<cv::Point2f> expectedPoints(const dlib::rectangle& rect, float du = 0, float dv = 0) {
    std::vector<cv::Point2f> points;
    for (int k = 0; k < 68; ++k) {
        const dlib::point p = inRect(gridShape(), k, rect, du, dv);
        points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
    }
    return points;
}

// The serialised bytes are a local string that dies on return, so the constructor has to take in
// the whole model; an aligner still reading from the buffer later would read freed memory.
FaceAligner alignerOf(const Model& m) {
    const std::string model = bytes(m);
    return FaceAligner(model.data(), static_cast<int>(model.size()));
}

std::vector<cv::Point2f> detect(const FaceAligner& aligner, const cv::Mat& image, const cv::Rect& rect,
                                bool track = false, int runs = 1) {
    // The vector starts empty on each call, so a result shows what this call wrote and nothing
    // left by an earlier one.
    std::vector<cv::Point2f> points;
    aligner.detectLandmarks(image, rect, points, track, runs);
    return points;
}

// Two trees read the grey value at the first grid point (feature pixel 0) against a pixel far
// outside the photo (0): beyond 253.5 the first moves x by 1 pixel, beyond 254.5 the second
// moves y by 1 pixel.
Model greyThresholds() {
    Model m = initialOnly();
    const auto tree = [](float thresh, int8_t qx, int8_t qy) {
        // A difference above the threshold takes leaf 0: scale 0.0001 times 100 is 0.01 of the
        // box, 1 pixel in a box 100 wide. The other leaf is zero and leaves the points alone.
        return Tree{{{0, 1, thresh}}, {0.0001f, 0.0001f}, {uniformLeaf(qx, qy), uniformLeaf(0, 0)}};
    };
    m.cascades = {{tree(253.5f, 100, 0), tree(254.5f, 0, 100)}};
    m.anchors = {{0, 0}};
    // Both feature pixels hang on landmark 0. The second sits 5 box widths to the left and reads
    // 0, so the split compares the bare grey value with its threshold.
    m.deltas = {{{0.f, 0.f}, {-5.f, 0.f}}};
    return m;
}

TEST(FaceAligner, HandsThePredictorTheRectangleAndTheChannelMean) {
    const FaceAligner initial = alignerOf(initialOnly());
    const cv::Mat photo(200, 150, CV_8UC3, cv::Scalar(1, 2, 3));
    // Right and bottom are x + width and y + height, 110 and 120. dlib counts both edges as
    // inside, so its own width() would say 101, but the points are scaled by right - left = 100.
    EXPECT_EQ(detect(initial, photo, cv::Rect(10, 20, 100, 100)), expectedPoints(dlib::rectangle(10, 20, 110, 120)));

    const FaceAligner grey = alignerOf(greyThresholds());
    const dlib::rectangle box(0, 0, 100, 100);
    // The grey value is the channel sum divided by 3 and cut down: (255, 255, 254) gives 254.67,
    // so 254, which passes 253.5 but not 254.5. Rounding would give 255 and move y too. (254, 254,
    // 253) gives 253 and moves nothing.
    const struct {
        cv::Vec3b pixel;
        float du, dv;
    } cases[] = {{{255, 255, 254}, 0.01f, 0.f}, {{255, 255, 255}, 0.01f, 0.01f}, {{254, 254, 253}, 0.f, 0.f},
                 {{253, 255, 255}, 0.01f, 0.f}};
    for (const auto& c : cases) {
        const cv::Mat uniform(100, 100, CV_8UC3, cv::Scalar(c.pixel[0], c.pixel[1], c.pixel[2]));
        EXPECT_EQ(detect(grey, uniform, cv::Rect(0, 0, 100, 100)), expectedPoints(box, c.du, c.dv)) << c.pixel;
    }
}

TEST(FaceAligner, WorkingImageFollowsTheImageSize) {
    // The first grid point of a box (0, 60)-(100, 160) lies at row 80: inside a 100-row photo,
    // outside a 70-row one of the same width, where it must read 0.
    const FaceAligner aligner = alignerOf(greyThresholds());
    const cv::Rect rect(0, 60, 100, 100);
    const dlib::rectangle box(0, 60, 100, 160);
    const cv::Mat white(100, 120, CV_8UC3, cv::Scalar::all(255));
    EXPECT_EQ(detect(aligner, white, rect), expectedPoints(box, 0.01f, 0.01f));
    // With 70 rows there is no row 80, so both feature pixels read 0 and neither threshold is
    // passed. Grey rows kept from the larger photo would still hold 255 there and move the points.
    // The third call checks that the size also grows back.
    EXPECT_EQ(detect(aligner, cv::Mat(70, 120, CV_8UC3, cv::Scalar::all(255)), rect), expectedPoints(box));
    EXPECT_EQ(detect(aligner, white, rect), expectedPoints(box, 0.01f, 0.01f));
}

TEST(FaceAligner, RunCountChoosesTheSingleOrTheAveragedRuns) {
    const std::string model = bytes(constantShift());
    std::istringstream in(model);
    dlib::shape_predictor predictor;
    dlib::deserialize(predictor, in);
    const cv::Mat photo(160, 200, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect rect(30, 20, 100, 100);
    const dlib::rectangle box(30, 20, 130, 120);
    const dlib::array2d<unsigned char> grey = greyImage(200, 160, 0);
    const auto averaged = [&](int runs) {
        // The reference comes from the predictor itself, called through const to get the averaged
        // mode, which takes a run count. The grey image is 0 throughout, as the channel mean of
        // the black photo is.
        const dlib::full_object_detection d = static_cast<const dlib::shape_predictor&>(predictor)(grey, runs, box);
        std::vector<cv::Point2f> points;
        for (unsigned long k = 0; k < d.num_parts(); ++k)
            points.emplace_back(static_cast<float>(d.part(k).x()), static_cast<float>(d.part(k).y()));
        return points;
    };

    // Counts below 2 run once with the track flag: tracked, the shift adds up.
    for (int runs : {1, 0, -3}) {
        // Each count gets a new aligner, since the tracked calls leave a shape behind from which
        // the next count would start. The second tracked call adds 0.051 to 0.051 and gives 0.102;
        // the untracked third is back at 0.051.
        const FaceAligner aligner = alignerOf(constantShift());
        EXPECT_EQ(detect(aligner, photo, rect, true, runs), expectedPoints(box, 0.051f, -0.02f)) << runs;
        EXPECT_EQ(detect(aligner, photo, rect, true, runs), expectedPoints(box, 0.102f, -0.04f)) << runs;
        EXPECT_EQ(detect(aligner, photo, rect, false, runs), expectedPoints(box, 0.051f, -0.02f)) << runs;
    }
    // From 2 up the average, whatever the flag; beyond 16 the 16 prepared runs.
    const FaceAligner aligner(&predictor);
    for (int runs : {2, 5, 16}) {
        EXPECT_EQ(detect(aligner, photo, rect, true, runs), averaged(runs)) << runs;
        EXPECT_EQ(detect(aligner, photo, rect, true, runs), averaged(runs)) << runs;
    }
    // Without a difference between 15 and 16 runs, the check on larger counts could not tell a cap
    // of 16 from one of 15.
    EXPECT_NE(averaged(16), averaged(15));
    for (int runs : {17, 1000}) EXPECT_EQ(detect(aligner, photo, rect, false, runs), averaged(16)) << runs;
    // A right edge of -1 is the state before the first stored run. The aligner borrows this very
    // predictor, so the averaged calls, tracked or not, have written no state.
    EXPECT_EQ(predictor.get_last_rect().right(), -1);
}

TEST(FaceAligner, ConstructorsReadOrBorrowTheirPredictor) {
    testing_support::TempDir tmp;
    const std::string model = bytes(constantShift());
    const std::string path = tmp.write("model.bin", model);
    const cv::Mat photo(120, 120, CV_8UC3, cv::Scalar::all(9));
    const cv::Rect rect(5, 5, 100, 100);
    const std::vector<cv::Point2f> expected = expectedPoints(dlib::rectangle(5, 5, 105, 105), 0.051f, -0.02f);
    EXPECT_EQ(detect(FaceAligner(path), photo, rect), expected);
    EXPECT_EQ(detect(FaceAligner(model.data(), static_cast<int>(model.size())), photo, rect), expected);

    // A borrowed predictor outlives its aligner, with the state the aligner's runs left.
    dlib::shape_predictor predictor;
    std::istringstream in(model);
    dlib::deserialize(predictor, in);
    {
        const FaceAligner borrowing(&predictor);
        EXPECT_EQ(borrowing.getShapePredictor(), &predictor);
        EXPECT_EQ(detect(borrowing, photo, rect, true), expected);
    }
    EXPECT_EQ(predictor.get_last_rect(), dlib::rectangle(5, 5, 105, 105));
    // A second aligner on the same predictor carries on from the stored shape: 0.051 + 0.051 =
    // 0.102 and -0.02 - 0.02 = -0.04.
    EXPECT_EQ(detect(FaceAligner(&predictor), photo, rect, true),
              expectedPoints(dlib::rectangle(5, 5, 105, 105), 0.102f, -0.04f));

    // Gives the text of a dlib serialization_error, or "no error" if the constructor succeeds, so
    // that a missing exception fails the text search. Other exception types are not caught here
    // and fail the test.
    const auto failure = [](const std::function<void()>& build) {
        try {
            build();
        } catch (const dlib::serialization_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(failure([&] { FaceAligner(tmp.file("missing.bin")); }).find("Unable to open " + tmp.file("missing.bin") +
                                                                        " for reading."),
              std::string::npos);
    Model second = constantShift();
    second.version = 2;
    const std::string version2 = bytes(second);
    EXPECT_NE(failure([&] { FaceAligner(version2.data(), static_cast<int>(version2.size())); })
                  .find("Unexpected version found while deserializing dlib::shape_predictor."),
              std::string::npos);
    // A size of 0 makes an empty stream, so the null pointer is accepted and the error comes from
    // the reader at its first field, the version int. With a size above 0 a null pointer fails a
    // check instead.
    EXPECT_NE(failure([&] { FaceAligner(nullptr, 0); }).find("Error deserializing object of type int"),
              std::string::npos);
    EXPECT_CHECK_FAILURE(FaceAligner(model.data(), -1), "Check failed: size >= 0");
    EXPECT_CHECK_FAILURE(FaceAligner(nullptr, 10), "a model buffer of 10 bytes at a null pointer");
    // The cast gives the null a pointer type, so the call picks the borrowing constructor and not
    // the one that takes a path.
    EXPECT_CHECK_FAILURE(FaceAligner(static_cast<void*>(nullptr)), "an aligner needs a predictor to borrow");

    // The model built in: 68 points when the build had one, otherwise the reader's error.
    unsigned int size = 0;
    get_file_shape_predictor_68_face_landmarks_dat(size);
    if (size == 0) {
        EXPECT_NE(failure([] { FaceAligner(); }).find("Error deserializing object of type int"), std::string::npos);
    } else {
        EXPECT_EQ(detect(FaceAligner(), photo, rect).size(), 68u);
    }
}

TEST(FaceAligner, RefusesWhatItCannotRead) {
    const FaceAligner aligner = alignerOf(initialOnly());
    std::vector<std::pair<float, float>> pairs;
    const unsigned char pixel[3] = {1, 2, 3};
    EXPECT_CHECK_FAILURE(aligner.detectLandmarks(nullptr, 1, 1, 0, 0, 1, 1, pairs, false, 1),
                         "Check failed: data != nullptr");
    EXPECT_CHECK_FAILURE(aligner.detectLandmarks(pixel, 0, 1, 0, 0, 1, 1, pairs, false, 1), "an image of 0 x 1 pixels");
    EXPECT_CHECK_FAILURE(aligner.detectLandmarks(pixel, 1, -1, 0, 0, 1, 1, pairs, false, 1), "an image of 1 x -1");

    const cv::Mat wide(20, 40, CV_8UC3, cv::Scalar::all(0));
    // The numbers in the messages are OpenCV type codes, depth + 8 * (channels - 1): CV_8UC3 is 0
    // + 16 = 16, CV_32FC3 is 5 + 16 = 21. An empty Mat has type 0, like CV_8UC1, so it fails on
    // its type. The window's rows use 60 of 120 bytes each and so do not follow each other in
    // memory.
    const struct {
        const char* name;
        cv::Mat image;
        const char* message;
    } cases[] = {{"grey", cv::Mat(20, 20, CV_8UC1, cv::Scalar(0)), "image.type() == (((0) & ((1 << 3) - 1))"},
                 {"float", cv::Mat(20, 20, CV_32FC3, cv::Scalar::all(0)), "(21 vs. 16)"},
                 {"empty", cv::Mat(), "(0 vs. 16)"},
                 {"a window of a wider image", wide(cv::Rect(5, 0, 20, 20)), "Check failed: image.isContinuous()"}};
    std::vector<cv::Point2f> points;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(aligner.detectLandmarks(c.image, cv::Rect(0, 0, 10, 10), points, false, 1), c.message);
    }
    // An image without pixels but of the right type gets past the type check and is stopped at its
    // null data pointer.
    EXPECT_CHECK_FAILURE(aligner.detectLandmarks(cv::Mat(0, 0, CV_8UC3), cv::Rect(0, 0, 10, 10), points, false, 1),
                         "data != nullptr");
}

// A photo with a dark top and a bright bottom; the model moves x one way when the pixel below
// the first grid point is the brighter and the other way otherwise, so the points show which way
// the predictor saw as up.
TEST(FaceAligner, OrientationFormWorksUprightAndMapsThePointsBack) {
    Model m = initialOnly();
    // Pixel 0 brighter than pixel 1 takes leaf 0: 0.0003 * 100 = 0.03, 3 pixels to the right in a
    // box 100 wide. Otherwise, also on a tie, the points go 3 pixels to the left.
    m.cascades = {{Tree{{{0, 1, 0.f}}, {0.0003f, 0.0003f}, {uniformLeaf(100, 0), uniformLeaf(-100, 0)}}}};
    m.anchors = {{0, 0}};
    m.deltas = {{{0.f, 0.4f}, {0.f, -0.1f}}};
    const FaceAligner aligner = alignerOf(m);
    cv::Mat upright(120, 90, CV_8UC3, cv::Scalar::all(30));
    upright.rowRange(60, 120).setTo(cv::Scalar::all(220));
    const cv::Rect rect(0, 10, 100, 100);
    // Upright, feature pixel 0 lies in the bright half (row 70), pixel 1 in the dark (row 20).
    const std::vector<cv::Point2f> found = detect(aligner, upright, rect);
    ASSERT_EQ(found, expectedPoints(dlib::rectangle(0, 10, 100, 110), 0.03f));

    for (DeviceOrientation o : {DEVICE_ORIENTATION_PORTRAIT, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN,
                                DEVICE_ORIENTATION_LANDSCAPE_RIGHT, DEVICE_ORIENTATION_LANDSCAPE_LEFT}) {
        cv::Mat photo;
        // Photo and box are turned to how the device would deliver them in this orientation. The
        // aligner has to undo that, detect, and turn the points back, so the reference is the
        // upright result put through deorientPoint.
        deorientImage(upright, o, photo);
        cv::Rect photoRect;
        deorientRectangle(rect, photo.size(), o, photoRect);
        std::vector<cv::Point> points, again;
        aligner.detectLandmarks(photo, photoRect, o, points);
        // The second call must match the first: a shape carried over by tracking would shift the
        // points by another 3 pixels.
        aligner.detectLandmarks(photo, photoRect, o, again);
        ASSERT_EQ(points.size(), 68u) << o;
        EXPECT_EQ(again, points) << o;
        for (size_t k = 0; k < points.size(); ++k) {
            cv::Point expected;
            deorientPoint(cv::Point(cvRound(found[k].x), cvRound(found[k].y)), photo.size(), o, expected);
            EXPECT_EQ(points[k], expected) << o << " " << k;
        }
    }

    testing_support::LogCapture log;
    std::vector<cv::Point> unknown;
    // An unknown orientation is handled as upright, with a warning in the log. The exact
    // comparison works because the found points are already whole pixels.
    aligner.detectLandmarks(upright, rect, DEVICE_ORIENTATION_UNKNOWN, unknown);
    ASSERT_EQ(unknown.size(), found.size());
    for (size_t k = 0; k < found.size(); ++k) EXPECT_EQ(cv::Point2f(unknown[k]), found[k]) << k;
    EXPECT_TRUE(log.contains("Unknown device orientation", google::GLOG_WARNING)) << log.text();
}

// A window of a larger photo is a photo like its copy, whichever way up it was taken; points
// that no int can hold are refused rather than wrapped.
TEST(FaceAligner, OrientationFormTakesAWindowAndRefusesPointsBeyondInt) {
    const FaceAligner aligner = alignerOf(greyThresholds());
    cv::Mat wide(120, 200, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat window = wide(cv::Rect(30, 10, 100, 100));
    // Guards the set-up: rows of 100 pixels inside rows of 200 leave gaps. The plain form refuses
    // such an image, while the orientation form has to accept it.
    ASSERT_FALSE(window.isContinuous());
    const cv::Rect rect(0, 0, 100, 100);
    for (DeviceOrientation o : {DEVICE_ORIENTATION_LANDSCAPE_LEFT, DEVICE_ORIENTATION_PORTRAIT}) {
        std::vector<cv::Point> fromWindow, fromCopy;
        aligner.detectLandmarks(window, rect, o, fromWindow);
        aligner.detectLandmarks(window.clone(), rect, o, fromCopy);
        ASSERT_EQ(fromWindow.size(), 68u) << o;
        EXPECT_EQ(fromWindow, fromCopy) << o;
    }

    std::vector<cv::Point> points;
    // The box starts 10 below INT_MAX and is 1000 wide, so its right edge lies 990 past the
    // largest int, and landmarks out there do not fit a cv::Point.
    EXPECT_CHECK_FAILURE(aligner.detectLandmarks(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(0)),
                                                 cv::Rect(INT_MAX - 10, 0, 1000, 50), DEVICE_ORIENTATION_LANDSCAPE_LEFT,
                                                 points),
                         "a landmark lies beyond the integer range");
}

}  // namespace
