// FaceDetector and ScannedFaceFinder on frames cut from the astronaut photo and blank frames:
// the orientation forms, the central, confident and tracked faces, the failures, and the
// finder's searching, holding, bridging and pause.
#include "face/detection/face_detector.h"
#include "core/image/image_orientation.h"
#include "foundation/check.h"

#include "hog_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

TEST(HogFaceDetector, CentralIndexAndChinSide) {
    const FaceDetector detector;
    const cv::Size size(100, 100);
    // An empty list gives -1, because 0 is a valid index.
    EXPECT_EQ(detector.findCentralFaceIndex(size, {}), -1);
    // The photo's centre is (50, 50). These two faces are centred at (10, 50) and (90, 50), both
    // 40 away, and the first is kept. In the next list the distances are about 57, 5 and 0, so
    // index 2 wins.
    EXPECT_EQ(detector.findCentralFaceIndex(size, {{0, 40, 20, 20}, {80, 40, 20, 20}}), 0);  // equal distances
    EXPECT_EQ(detector.findCentralFaceIndex(size, {{0, 0, 20, 20}, {45, 40, 20, 20}, {40, 40, 20, 20}}), 2);

    // The rectangle spans x from 10 to 40 and y from 20 to 60, its far edges taken as x + width
    // and y + height. The chin side is the bottom edge for an upright photo, the right edge (x =
    // 40) for portrait and the left edge (x = 10) for upside down.
    const struct {
        DeviceOrientation orientation;
        int x1, y1, x2, y2;
    } cases[] = {{DEVICE_ORIENTATION_UNKNOWN, 10, 60, 40, 60},
                 {DEVICE_ORIENTATION_PORTRAIT, 40, 20, 40, 60},
                 {DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN, 10, 20, 10, 60},
                 {DEVICE_ORIENTATION_LANDSCAPE_RIGHT, 10, 60, 40, 60}};
    for (const auto& c : cases) {
        int x1, y1, x2, y2;
        findChinSideOfFaceRect(cv::Rect(10, 20, 30, 40), x1, y1, x2, y2, c.orientation);
        EXPECT_EQ(cv::Vec4i(x1, y1, x2, y2), cv::Vec4i(c.x1, c.y1, c.x2, c.y2)) << c.orientation;
    }
}

TEST(HogFaceDetector, FailsClearlyWithoutAUsableClassifierOrImage) {
    FaceDetector detector;
    fvec<rect_detection> found;
    const cv::Mat twoChannels(64, 64, CV_8UC2, cv::Scalar(0)), deep(64, 64, CV_16UC1, cv::Scalar(0));
    EXPECT_THROW(detector.detect(twoChannels, found, DEVICE_ORIENTATION_UNKNOWN, nullptr, true), std::exception);
    EXPECT_THROW(detector.detect(deep, found, DEVICE_ORIENTATION_UNKNOWN, nullptr, true), std::exception);

    // The second release must do no harm, and a search after it must throw an error that names the
    // release.
    detector.release();
    detector.release();
    cv::Rect face;
    const cv::Mat blank(64, 64, CV_8UC3, cv::Scalar(0));
    try {
        detector.detectCentralFace(blank, face, nullptr, DEVICE_ORIENTATION_UNKNOWN);
        // ADD_FAILURE records a failure without throwing, so the handler below cannot swallow it.
        ADD_FAILURE() << "detected after release";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("after release"), std::string::npos) << e.what();
    }

    // A damaged embedded classifier fails at construction.
    const std::string saved = file_dlib_classifier_dat[2];
    // The classifier text is a global that later detectors read too, so it has to be put back.
    // EXPECT_THROW lets the test go on when nothing is thrown; an ASSERT here would return before
    // the restoring line and leave the cut text in place.
    file_dlib_classifier_dat[2] = saved.substr(0, 1000);
    EXPECT_THROW(FaceDetector(), std::exception);
    file_dlib_classifier_dat[2] = saved;
    // Building a detector again shows that the failed construction left nothing behind that spoils
    // the next one.
    EXPECT_NO_THROW(FaceDetector());
}

// An empty photo is a clear error, whatever its type; photos under 20 pixels either way, in
// either orientation, have no face.
TEST(HogFaceDetector, EmptyAndTinyPhotos) {
    FaceDetector detector;
    fvec<rect_detection> found;
    for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        try {
            // The handler takes a CheckFailure alone. An exception of another type, such as
            // OpenCV's own for an empty image, passes it by and fails the test.
            detector.detect(cv::Mat(0, 0, type), found, DEVICE_ORIENTATION_UNKNOWN, nullptr, true);
            ADD_FAILURE() << "an empty photo of type " << type << " was searched";
        } catch (const korvilan::CheckFailure& e) {
            EXPECT_NE(std::string(e.what()).find("empty photo"), std::string::npos) << e.what();
        }
    }
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(19, 19), cv::Size(19, 400), cv::Size(400, 19)}) {
        for (const DeviceOrientation o : {DEVICE_ORIENTATION_UNKNOWN, DEVICE_ORIENTATION_PORTRAIT}) {
            cv::Mat photo(size, CV_8UC3);
            // A Mat made from a size and type has undefined pixels, so they are filled before the
            // search reads them.
            cv::randu(photo, 0, 255);
            detector.detect(photo, found, o, nullptr, true);
            EXPECT_EQ(found.size(), 0u) << size << " " << o;
        }
    }
}

TEST(HogFaceDetector, BlankPhotoHasNoFace) {
    FaceDetector detector;
    const cv::Mat blank(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    // The starting values show what a miss writes: the face becomes an empty rectangle, while the
    // central search leaves the confidence at 42.
    cv::Rect face(1, 2, 3, 4);
    float confidence = 42;
    EXPECT_FALSE(detector.detectCentralFace(blank, face, &confidence, DEVICE_ORIENTATION_UNKNOWN));
    EXPECT_EQ(face, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(confidence, 42);
    face = cv::Rect(1, 2, 3, 4);
    EXPECT_FALSE(detector.detectConfidentFace(blank, face, &confidence, DEVICE_ORIENTATION_UNKNOWN));
    EXPECT_EQ(face, cv::Rect(0, 0, 0, 0));
    EXPECT_FALSE(detector.trackFace(blank, cv::Rect(10, 10, 50, 50), face, &confidence, DEVICE_ORIENTATION_UNKNOWN));
}

#ifdef PLENMOR_HOG_ASTRONAUT_PHOTO

// The astronaut photo and its most confident face.
struct FaceFrame {
    cv::Mat colour;
    cv::Rect face;
    float confidence = 0;
};

// The search runs once, on first use, and later tests share its result. Its return value is not
// looked at here: a miss leaves the rectangle empty, which is why the tests assert a positive area
// before they use the frame.
const FaceFrame& faceFrame() {
    static const FaceFrame frame = [] {
        FaceDetector detector;
        FaceFrame f;
        f.colour = hog_fixture::astronautColour();
        detector.detectConfidentFace(f.colour, f.face, &f.confidence, DEVICE_ORIENTATION_UNKNOWN);
        return f;
    }();
    return frame;
}

// Intersection over union, from 0 for disjoint rectangles to 1 for equal ones. Two 10 x 10 squares
// shifted by 5 along one side give 50 / 150, or 1/3. Two empty rectangles give 0 / 0, a NaN that
// fails an EXPECT_GE.
double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inner = (a & b).area();
    return inner / (double(a.area()) + b.area() - inner);
}

// Both forms search the upright photo and map its rectangles back; for "portrait" (x, y, w, h)
// upright is (y, H - w - x, h, w) in the photo.
TEST(HogFaceDetector, OrientationFormsMapTheFaceBack) {
    const FaceFrame& upright = faceFrame();
    ASSERT_GT(upright.face.area(), 0);
    FaceDetector detector;
    cv::Rect central;
    float centralConfidence = 0;
    ASSERT_TRUE(detector.detectCentralFace(upright.colour, central, &centralConfidence, DEVICE_ORIENTATION_UNKNOWN));
    for (const DeviceOrientation o :
         {DEVICE_ORIENTATION_PORTRAIT, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN, DEVICE_ORIENTATION_LANDSCAPE_RIGHT,
          DEVICE_ORIENTATION_LANDSCAPE_LEFT}) {
        cv::Mat turned;
        // The upright photo is turned to the way the device would have held it, and the detector
        // has to undo that turn. It then searches the same pixels as before, so rectangles and
        // confidences are compared for equality, not closeness.
        deorientImage(upright.colour, o, turned);
        cv::Rect expected, face;
        float confidence = 0;
        // The mapping takes the size of the turned photo, in whose coordinates the result lies,
        // not that of the upright one.
        deorientRectangle(upright.face, turned.size(), o, expected);
        ASSERT_TRUE(detector.detectConfidentFace(turned, face, &confidence, o)) << o;
        EXPECT_EQ(face, expected) << o;
        EXPECT_EQ(confidence, upright.confidence) << o;
        deorientRectangle(central, turned.size(), o, expected);
        ASSERT_TRUE(detector.detectCentralFace(turned, face, &confidence, o)) << o;
        EXPECT_EQ(face, expected) << o;
        EXPECT_EQ(confidence, centralConfidence) << o;
        // The portrait mapping is also written out by hand, so that an error shared by
        // deorientRectangle and the detector would show. With 400 rows, an upright face (100, 50,
        // 80, 80) lands at (50, 400 - 80 - 100, 80, 80), so y is 220.
        if (o == DEVICE_ORIENTATION_PORTRAIT) {
            EXPECT_EQ(face, cv::Rect(central.y, turned.rows - central.width - central.x, central.height, central.width));
        }
    }
}

TEST(HogFaceDetector, ConfidentAndTrackedFaces) {
    const FaceFrame& frame = faceFrame();
    ASSERT_GT(frame.face.area(), 0);
    FaceDetector detector;
    fvec<rect_detection> relaxed, strict;
    detector.detect(frame.colour, relaxed, DEVICE_ORIENTATION_UNKNOWN, nullptr, true);
    detector.detect(frame.colour, strict, DEVICE_ORIENTATION_UNKNOWN, nullptr, false);
    ASSERT_GT(relaxed.size(), 0u);
    // The last argument of detect picks the lower limit: -0.7 when true, -0.5 when false. The 1e-5
    // leaves room for rounding.
    for (uint64_t i = 0; i < relaxed.size(); ++i) EXPECT_GE(relaxed[i].confidence, -0.7 - 1e-5);
    for (uint64_t i = 0; i < strict.size(); ++i) EXPECT_GE(strict[i].confidence, -0.5 - 1e-5);
    EXPECT_GE(relaxed.size(), strict.size());

    cv::Rect face;
    float confidence = 0;
    ASSERT_TRUE(detector.detectConfidentFace(frame.colour, face, &confidence, DEVICE_ORIENTATION_UNKNOWN));
    // The confident face is the first entry of the relaxed list, so the wrapper searches with the
    // lower limit and that list starts with its best detection.
    EXPECT_EQ(face, relaxed[0].rect);
    EXPECT_EQ(confidence, float(relaxed[0].confidence));

    // A shift of (6, -4) keeps a large overlap: for a face 100 pixels wide, 94 * 96 / (20000 -
    // 9024) is about 0.82.
    const cv::Rect near = frame.face + cv::Point(6, -4);
    ASSERT_TRUE(detector.trackFace(frame.colour, near, face, &confidence, DEVICE_ORIENTATION_UNKNOWN));
    EXPECT_EQ(face, frame.face);
    // This form takes ready detections in place of a photo. Moved 400 pixels aside, the previous
    // face no longer overlaps the detection, so tracking fails and empties the rectangle.
    EXPECT_FALSE(detector.trackFace(near + cv::Point(400, 0), {frame.face}, face, nullptr, nullptr));
    EXPECT_EQ(face, cv::Rect(0, 0, 0, 0));
}

// Frames: 'A' the photo, 'B' a blank frame of its size, 'C' the photo blurred and moved by 12
// pixels (a weak face), 'P' the photo on the left of a grey frame twice as wide, 'Q' that frame
// with a second copy on the right (whose face is nearer the centre). Outcomes: 'T' the photo's
// face, 'R' the right copy's face, 'K' the weak face, 'L' the last face again, 'F' false with
// `face` untouched.
TEST(ScannedFaceFinder, SearchHoldBridgeAndPause) {
    const FaceFrame& frame = faceFrame();
    ASSERT_GT(frame.face.area(), 0);
    ASSERT_GT(frame.confidence, -0.5f) << "the face should count as confident";
    const cv::Mat& photo = frame.colour;
    std::map<char, cv::Mat> frames;
    frames['A'] = photo;
    frames['B'] = cv::Mat(photo.size(), CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat blurred, weak(photo.size(), CV_8UC3, cv::Scalar::all(0));
    cv::GaussianBlur(photo, blurred, cv::Size(0, 0), 3.0);
    // The source leaves out the last 12 columns and rows so that the moved copy fits the frame;
    // the top and left strips stay black. The weak face is therefore expected at the photo's face
    // plus (12, 12).
    blurred(cv::Rect(0, 0, photo.cols - 12, photo.rows - 12)).copyTo(weak(cv::Rect(12, 12, photo.cols - 12, photo.rows - 12)));
    frames['C'] = weak;
    cv::Mat pair(photo.rows, 2 * photo.cols, CV_8UC3, cv::Scalar(100, 100, 100));
    photo.copyTo(pair(cv::Rect(0, 0, photo.cols, photo.rows)));
    // Assigning a Mat shares its pixels. Without the clone, the copy made next on the right half
    // would appear in 'P' as well.
    frames['P'] = pair.clone();
    photo.copyTo(pair(cv::Rect(photo.cols, 0, photo.cols, photo.rows)));
    frames['Q'] = pair;
    // 'L' and 'F' have no entry here, and at() would throw for them, so the loop handles both
    // before it looks up a face.
    const std::map<char, cv::Rect> faces = {
        {'T', frame.face}, {'R', frame.face + cv::Point(photo.cols, 0)}, {'K', frame.face + cv::Point(12, 12)}};

    ScannedFaceFinderParams weakIsNotConfident;  // the weak face is detected, yet not confident
    weakIsNotConfident.thresholdAdjust = 0.8f;
    weakIsNotConfident.relaxedThresholdOffset = -5.0f;
    const struct {
        const char* name;
        // One letter per call, so both strings need the same length. In the first case call 1
        // misses, calls 2 to 7 are paused though the face is there, and call 8 finds it. In the
        // 30-call case calls 2 to 30 hold the left face although the right one is nearer the
        // centre; call 31 searches the whole frame and switches, and call 32 holds the new face.
        std::string frames, outcomes;
        ScannedFaceFinderParams params;
    } cases[] = {
        {"no face, pause of six calls, search on the eighth", "BAAAAAAA", "FFFFFFFT", {}},
        {"three missed frames bridged, the fourth lost", "ABBBB", "TLLLF", {}},
        {"a bridged frame back to holding", "ABAA", "TLTT", {}},
        {"lost, paused, found again", "ABBBBAAAAAAA", "TLLLFFFFFFFT", {}},
        {"a whole-frame search at every 30th call", "P" + std::string(31, 'Q'), std::string(30, 'T') + "RR", {}},
        {"a weak face overlapping the held one continues it", "ACCA", "TKKT", weakIsNotConfident},
    };
    for (const auto& c : cases) {
        // The finder carries its state from call to call, so a case needs a fresh one and its
        // frames must be given in order.
        ScannedFaceFinder finder(c.params);
        cv::Rect last;
        for (size_t k = 0; k < c.frames.size(); ++k) {
            // No detection has a negative size, so an unchanged value proves that a miss wrote
            // nothing. FaceDetector differs here: it empties the rectangle on a miss.
            const cv::Rect untouched(-1, -2, -3, -4);
            cv::Rect face = untouched;
            const bool found = finder.findScannedFace(frames.at(c.frames[k]), face, DEVICE_ORIENTATION_UNKNOWN);
            const std::string where = std::string(c.name) + ", call " + std::to_string(k + 1);
            const char outcome = c.outcomes[k];
            if (outcome == 'F') {
                EXPECT_FALSE(found) << where;
                EXPECT_EQ(face, untouched) << where;
                continue;
            }
            EXPECT_TRUE(found) << where;
            if (outcome == 'L') {
                EXPECT_EQ(face, last) << where;
            } else {
                EXPECT_GE(iou(face, faces.at(outcome)), 0.6) << where << ": " << face;
                if (outcome == 'K') {
                    // The overlap test alone could accept the old box: for a face 100 pixels wide,
                    // a shift of (12, 12) still gives 7744 / 12256, about 0.63. This line rules
                    // out that the held rectangle was just returned again.
                    EXPECT_NE(face, frame.face) << where;
                }
            }
            last = face;
        }
    }
    ScannedFaceFinder finder;
    finder.release();
    cv::Rect face;
    EXPECT_THROW(finder.findScannedFace(frame.colour, face, DEVICE_ORIENTATION_UNKNOWN), std::exception);
}

#endif

}  // namespace
