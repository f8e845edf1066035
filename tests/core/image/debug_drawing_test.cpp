/*
 * Compares debug pictures, 3D backward gradients and contour marking with results rebuilt by hand
 * or through plain OpenCV calls. The drawing tests also check that inputs stay untouched and
 * whether a result shares its pixels with the input. Contour marking is driven by passing events
 * and keys straight to the handlers. A MarkContourState carries the canvas, the button state and a
 * pointer to the caller's contour from one event to the next.
 */
#include "core/image/backward_gradient.h"
#include "core/image/contour_marking.h"
#include "core/image/debug_drawing.h"

#include "support/cv_assert.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <deque>
#include <string>
#include <vector>

namespace {

TEST(DebugDrawing, SegmentationOutlinesOnAGreyImage) {
    cv::Mat grey(20, 30, CV_8UC1);
    cv::randu(grey, 0, 200);
    cv::Mat mask = cv::Mat::zeros(20, 30, CV_8UC1);
    mask(cv::Rect(5, 4, 10, 8)).setTo(255);
    // Copying a cv::Mat shares its pixels, so only clones can reveal a later change to the inputs.
    const cv::Mat maskBefore = mask.clone(), greyBefore = grey.clone();

    const cv::Mat drawn = drawSegmentation(grey, mask, cv::Scalar(0, 0, 255), 1);
    ASSERT_EQ(drawn.type(), CV_8UC3);
    cv::Mat outline = cv::Mat::zeros(20, 30, CV_8UC1);
    // The contour of a filled rectangle runs through its own border pixels, which is what a
    // rectangle of thickness 1 draws: columns 5 to 14 and rows 4 to 11, 2 * (10 + 8) - 4 = 32
    // pixels.
    cv::rectangle(outline, cv::Rect(5, 4, 10, 8), cv::Scalar(255));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            const uchar g = grey.at<uchar>(y, x);
            // Away from the outline the grey value is repeated in all three channels.
            const cv::Vec3b expected = outline.at<uchar>(y, x) ? cv::Vec3b(0, 0, 255) : cv::Vec3b(g, g, g);
            ASSERT_EQ(drawn.at<cv::Vec3b>(y, x), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(cv::norm(mask, maskBefore, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(grey, greyBefore, cv::NORM_INF), 0);

    // A colour image is copied, not converted.
    const cv::Mat colour(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    // An all-zero mask has no contours, so the colour and thickness have no effect and the result
    // must equal the input.
    const cv::Mat onColour = drawSegmentation(colour, cv::Mat::zeros(20, 30, CV_8UC1), cv::Scalar(9), 2);
    // Different data pointers prove that drawing on the result cannot reach the caller's image.
    EXPECT_NE(onColour.data, colour.data);
    EXPECT_EQ(cv::norm(onColour, colour, cv::NORM_INF), 0);

    EXPECT_CV_ASSERT(drawSegmentation(cv::Mat(), mask, cv::Scalar(), 1), "!image.empty() && !mask.empty()");
    EXPECT_CV_ASSERT(drawSegmentation(grey, cv::Mat(), cv::Scalar(), 1), "!image.empty() && !mask.empty()");
}

TEST(DebugDrawing, EdgelFunctionsAlwaysFail) {
    cv::Mat image = cv::Mat::zeros(4, 4, CV_8UC3);
    std::vector<cv::Mat> images{image};
    const std::vector<cv::Point3f> points{{0, 0, 1}};
    const PoseRT pose;
    const PinholeCamera camera(1.0f, cv::Size(4, 4));
    const std::vector<PinholeCamera> cameras{camera};
    // Returns the name of the function that raised the assertion, or a text that matches no
    // function name, so that each expectation below checks both the kind of failure and its
    // origin.
    const auto function = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const cv::Exception& e) {
            // The condition text "false" tells an unconditional assertion from one that rejects a
            // particular argument.
            return e.code == cv::Error::StsAssert && e.err == "false" ? e.func : "wrong error: " + e.msg;
        }
        return std::string("no error");
    };
    EXPECT_EQ(function([&] { drawEdgels(images, points, pose, cameras, cv::Scalar(), 1.f); }), "drawEdgels");
    EXPECT_EQ(function([&] { drawEdgels(image, points, pose, camera, cv::Scalar(), 1.f); }), "drawEdgels");
    // showEdgels fails through drawEdgels, so the exception carries the name of the inner function
    // and not that of the caller.
    EXPECT_EQ(function([&] { showEdgels(images, points, pose, cameras, "w", cv::Scalar()); }), "drawEdgels");
    EXPECT_EQ(function([&] { showEdgels(image, points, pose, camera, "w", cv::Scalar()); }), "drawEdgels");
    // The vector's element shares pixels with this image, so one check covers both kinds of
    // overload. countNonZero accepts a single channel only, hence the reshape to 4 rows of 12
    // values.
    EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);
}

TEST(DebugDrawing, MatInfoLine) {
    // The capture has to exist before the calls whose output it collects.
    testing_support::LogCapture log;
    printMatInfo(cv::Mat(480, 640, CV_8UC3));
    printMatInfo(cv::Mat(2, 3, CV_64FC2));
    // The size is printed as rows x columns, the reverse of cv::Size's width and height. The depth
    // is OpenCV's number for it: 0 is CV_8U and 6 is CV_64F.
    EXPECT_TRUE(log.contains("dims: 2\tsize: 480x640;\tchannels: 3;\tdepth: 0")) << log.text();
    EXPECT_TRUE(log.contains("dims: 2\tsize: 2x3;\tchannels: 2;\tdepth: 6")) << log.text();
}

TEST(DebugDrawing, ScaledShowLimitsTheLongerSideTo800) {
    const cv::Mat large(1200, 1600, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat shown = imageForScaledShow(large);
    // The longer side gives the scale, 800 / 1600 = 0.5, and the shorter side follows: 1200 * 0.5
    // = 600.
    EXPECT_EQ(shown.size(), cv::Size(800, 600));
    cv::Mat reference;
    cv::resize(large, reference, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(shown, reference, cv::NORM_INF), 0);
    // Here the height is the longer side: 800 / 1000 = 0.8, so the 10 columns become 8.
    EXPECT_EQ(imageForScaledShow(cv::Mat(1000, 10, CV_8UC1)).size(), cv::Size(8, 800));

    const cv::Mat small(480, 640, CV_8UC3);
    // An image that fits comes back sharing its pixels with the input, so writing to the result
    // would change the original.
    EXPECT_EQ(imageForScaledShow(small).data, small.data);
    const cv::Mat exact(800, 100, CV_8UC1);
    // The limit is inclusive: a side of exactly 800 is not resized.
    EXPECT_EQ(imageForScaledShow(exact).data, exact.data);
}

TEST(BackwardGradient, DifferencesAlongEachDimension) {
    const int sizes[] = {2, 2, 2};
    cv::Mat m(3, sizes, CV_32FC1);
    // The weights 4, 2 and 1 give each dimension its own step, so mixed-up channels would show: at
    // (1, 1, 1) the differences are 7 - 3 = 4, 7 - 5 = 2 and 7 - 6 = 1.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) m.at<float>(i, j, k) = static_cast<float>(i * 4 + j * 2 + k);
    const cv::Mat g = computeBackwardGradient3d(m);
    ASSERT_EQ(g.dims, 3);
    ASSERT_EQ(g.type(), CV_32FC3);
    // The first element along a dimension has no predecessor, and its difference is 0.
    EXPECT_EQ(g.at<cv::Vec3f>(0, 0, 0), cv::Vec3f(0, 0, 0));
    EXPECT_EQ(g.at<cv::Vec3f>(1, 1, 1), cv::Vec3f(4, 2, 1));
    EXPECT_EQ(g.at<cv::Vec3f>(1, 0, 1), cv::Vec3f(4, 0, 1));
    EXPECT_EQ(g.at<cv::Vec3f>(0, 1, 0), cv::Vec3f(0, 2, 0));

    // Uneven sizes and values: against differences of shifted copies.
    const int uneven[] = {3, 4, 5};
    cv::Mat r(3, uneven, CV_32FC1);
    cv::randu(r, -5.f, 5.f);
    const cv::Mat gr = computeBackwardGradient3d(r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 5; ++k) {
                const float v = r.at<float>(i, j, k);
                // Clamping the index makes the first element subtract itself, which gives the 0
                // expected at the border. The channels follow the order of the dimensions i, j, k.
                const cv::Vec3f expected(v - r.at<float>(std::max(i - 1, 0), j, k),
                                         v - r.at<float>(i, std::max(j - 1, 0), k),
                                         v - r.at<float>(i, j, std::max(k - 1, 0)));
                // Exact equality is fair here because both sides subtract the same two floats
                // once.
                ASSERT_EQ(gr.at<cv::Vec3f>(i, j, k), expected) << i << j << k;
            }

    EXPECT_CV_ASSERT(computeBackwardGradient3d(cv::Mat(3, sizes, CV_64FC1)),
                     "matrix3d.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    // The element type is right this time, so it is the number of dimensions that fails.
    EXPECT_CV_ASSERT(computeBackwardGradient3d(cv::Mat(4, 4, CV_32FC1)), "matrix3d.dims == 3");
}

TEST(ContourMarking, MouseEventsAddPointsOnlyWhileTheButtonIsHeld) {
    const cv::Mat image = cv::Mat::zeros(10, 10, CV_8UC3);
    std::vector<cv::Point> contour;
    MarkContourState state;
    // The state holds only a pointer, so points land directly in the caller's vector, which must
    // outlive the state's use.
    state.contour = &contour;
    state.canvas = image.clone();
    struct Step {
        int event, x, y;
        bool shows;
    };
    // The move before the press and the one after the release are ignored. While the left button
    // is down, even a right-button press adds its position, but the release at (5, 5) adds none.
    const Step steps[] = {{cv::EVENT_MOUSEMOVE, 1, 1, false}, {cv::EVENT_LBUTTONDOWN, 2, 2, true},
                          {cv::EVENT_MOUSEMOVE, 3, 2, true},  {cv::EVENT_RBUTTONDOWN, 4, 2, true},
                          {cv::EVENT_LBUTTONUP, 5, 5, false}, {cv::EVENT_MOUSEMOVE, 6, 6, false}};
    for (const Step& s : steps) EXPECT_EQ(applyMarkContourEvent(state, s.event, s.x, s.y), s.shows) << s.event;
    EXPECT_EQ(contour, (std::vector<cv::Point>{{2, 2}, {3, 2}, {4, 2}}));
    EXPECT_FALSE(state.isDrawing);
    // Blue dots of radius 1 on the canvas, none on the image.
    EXPECT_EQ(state.canvas.at<cv::Vec3b>(2, 2), cv::Vec3b(255, 0, 0));
    // This pixel lies one below the recorded point (3, 2), so it is covered by that dot's radius.
    // at() takes the row first, while points are (x, y).
    EXPECT_EQ(state.canvas.at<cv::Vec3b>(3, 3), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(state.canvas.at<cv::Vec3b>(6, 6), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);
}

TEST(ContourMarking, KeyRStartsOverUntilAnotherKey) {
    const cv::Mat image(10, 10, CV_8UC3, cv::Scalar(7, 7, 7));
    std::vector<cv::Point> contour;
    MarkContourState state;
    state.contour = &contour;
    state.canvas = image.clone();
    applyMarkContourEvent(state, cv::EVENT_LBUTTONDOWN, 4, 4);

    // Another key first: the contour stays.
    EXPECT_EQ(restartMarkingOnR(state, image, 'q', [] { return -1; }), 'q');
    // The callback would have returned -1, so getting 'q' back shows that the given key was
    // returned without asking for another.
    EXPECT_EQ(contour.size(), 1u);

    // The first 'r' is passed in directly and the queued one asks for a second restart. The script
    // must end with a different key, because the loop keeps reading on 'r' and front() on an empty
    // deque is undefined.
    std::deque<int> keys{'r', 27};
    const auto next = [&] {
        const int key = keys.front();
        keys.pop_front();
        return key;
    };
    EXPECT_EQ(restartMarkingOnR(state, image, 'r', next), 27);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(contour.empty());
    EXPECT_EQ(state.canvas.at<cv::Vec3b>(4, 4), cv::Vec3b(7, 7, 7));
    // The restored canvas must be a fresh copy; if it shared the image's pixels, the next dots
    // would be painted into the image.
    EXPECT_NE(state.canvas.data, image.data);
}

}  // namespace
