/*
 * Checks the import of a raw recording, where a text table pairs image and depth times and its
 * words name the files to load. The fixture writes small images and depth maps, runs the import
 * and returns the line it prints about the largest time difference, while the times land in two
 * shared vectors. The tests cover pairing by row, keyframe naming, tables that are refused and the
 * depth bias correction, which works on a matrix alone.
 */
#include "capture/import/raw_capture_import.h"

#include "support/cv_assert.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <limits>

using testing_support::TempDirTest;

namespace {

class RawCapture : public TempDirTest {
protected:
    // A flat colour survives JPEG compression almost unchanged, so pixels can be compared with a
    // small tolerance. The scalar is in blue, green, red order, as imwrite expects.
    void image(const std::string& name, cv::Scalar colour) {
        ASSERT_TRUE(cv::imwrite(tmp.file(name), cv::Mat(8, 8, CV_8UC3, colour)));
    }
    void depth(const std::string& name, uint16_t millimetres) {
        ASSERT_TRUE(cv::imwrite(tmp.file(name), cv::Mat(2, 2, CV_16UC1, cv::Scalar(millimetres))));
    }
    // Runs the import and returns what it printed.
    std::string run(bool keyframes, std::vector<cv::Mat>* images, std::vector<cv::Mat>* depths,
                    std::vector<cv::Mat>* keyframeImages, bool rgba = false) {
        testing::internal::CaptureStdout();
        try {
            importRawDataset(tmp.path(), keyframes, images, depths, keyframeImages, &imageTimes, &depthTimes, rgba);
        } catch (...) {
            // The capture has to be ended on the error path too, because GoogleTest allows only
            // one stdout capture at a time and the next run would abort. The error then goes on to
            // the caller.
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    std::vector<double> imageTimes, depthTimes;
};

}  // namespace

TEST_F(RawCapture, FramesPairedByRow) {
    // A table with a header and no rows is valid. It reports difference 0 for frame -1, and the
    // lists that held one element come back empty.
    tmp.write("timeData.txt", "imageTime depthTime\n");
    std::vector<cv::Mat> images(1), depths(1);
    EXPECT_EQ(run(false, &images, &depths, nullptr), "max timestamp diff: 0 (for frame #-1)\n");
    EXPECT_TRUE(images.empty() && depths.empty() && imageTimes.empty());

    // The differences are 0.5 and 1, so row 1 is reported. File names use the words as they are
    // spelled: the first row needs 10.0.jpg, not 10.jpg.
    tmp.write("timeData.txt", "imageTime depthTime\n10.0 10.5\n20.0 19.0\n");
    image("10.0.jpg", cv::Scalar(10, 20, 200));
    image("20.0.jpg", cv::Scalar(0, 0, 0));
    depth("depth_10.5.png", 1250);
    depth("depth_19.0.png", 0);
    EXPECT_EQ(run(false, &images, &depths, nullptr, true), "max timestamp diff: 1 (for frame #1)\n");
    ASSERT_EQ(images.size(), 2u);
    ASSERT_EQ(images[0].type(), CV_8UC4);
    // The image was written with blue 10 and red 200. With the rgba argument set, red comes first
    // and an opaque alpha is added.
    const cv::Vec4b rgba = images[0].at<cv::Vec4b>(4, 4);
    EXPECT_NEAR(rgba[0], 200, 3);
    EXPECT_NEAR(rgba[2], 10, 3);
    EXPECT_EQ(rgba[3], 255);
    ASSERT_EQ(depths.size(), 2u);
    // Depth files hold millimetres: 1250 becomes 1.25 metres, and 0, which means no measurement,
    // becomes NaN.
    EXPECT_FLOAT_EQ(depths[0].at<float>(0, 0), 1.25f);
    EXPECT_TRUE(std::isnan(depths[1].at<float>(0, 0)));
    EXPECT_EQ(imageTimes, (std::vector<double>{10, 20}));
    EXPECT_EQ(depthTimes, (std::vector<double>{10.5, 19}));

    std::vector<cv::Mat> keyframes;
    // A keyframe list may be given only when the keyframe table is being read.
    EXPECT_CV_ASSERT(run(false, nullptr, nullptr, &keyframes), "areKeyframes");
    // There is no image for 30.0, so the second row fails after the first has been loaded.
    tmp.write("timeData.txt", "imageTime depthTime\n10.0 10.5\n30.0 30.0\n");
    EXPECT_CV_ERROR(run(false, &images, nullptr, nullptr), cv::Error::StsError);
    EXPECT_EQ(images.size(), 1u) << "rows before the error stay";
}

TEST_F(RawCapture, KeyframesByTheirNumbersFirstFiveCharacters) {
    // Files are named from at most five characters of the number: "0001299" leads to
    // ios_image_00012.jpg, while "7" stays as it is, without padding.
    tmp.write("timeImageData.txt", "imageNumber imageTime depthTime\n7 1.0 1.25\n0001299 2.0 2.0\n");
    image("ios_image_7.jpg", cv::Scalar(1, 1, 1));
    image("ios_image_00012.jpg", cv::Scalar(2, 2, 2));
    depth("depth_7.png", 1000);
    depth("depth_00012.png", 2000);
    // The keyframe list grows from 2 to 4 elements, while the depth list ends with just the two
    // rows.
    std::vector<cv::Mat> keyframes(2), depths;
    EXPECT_EQ(run(true, nullptr, &depths, &keyframes), "max timestamp diff: 0.25 (for keyframe #0)\n");
    EXPECT_EQ(keyframes.size(), 4u) << "appended after what the list held";
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_FLOAT_EQ(depths[1].at<float>(0, 0), 2.0f);
}

TEST_F(RawCapture, TablesThatCannotBeRead) {
    std::vector<cv::Mat> images;
    // No table exists yet, which is an OpenCV error; a table with the wrong header, or an empty
    // one, fails an assertion naming the column.
    EXPECT_CV_ERROR(run(false, &images, nullptr, nullptr), cv::Error::StsError);
    tmp.write("timeData.txt", "imageNumber imageTime depthTime\n");
    EXPECT_CV_ASSERT(run(false, &images, nullptr, nullptr), "header_1 == \"imageTime\"");
    tmp.write("timeImageData.txt", "imageNumber imageTime\n");
    EXPECT_CV_ASSERT(run(true, &images, nullptr, nullptr), "header_3 == \"depthTime\"");
    tmp.write("timeImageData.txt", "");
    EXPECT_CV_ASSERT(run(true, &images, nullptr, nullptr), "header_1 == \"imageNumber\"");

    // Table words become file names: none may leave the folder.
    for (const char* row : {"../outside 1", "sub/x 1", "sub\\x 1", "..", "a..b 1"}) {
        // The appended 1 completes the row for "..", while the other rows already have two words
        // and gain an extra one. The row "a..b" shows that two dots are refused even inside a
        // word.
        tmp.write("timeData.txt", std::string("imageTime depthTime\n") + row + " 1\n");
        EXPECT_CV_ERROR(run(false, &images, nullptr, nullptr), cv::Error::StsBadArg);
    }
    tmp.write("timeImageData.txt", "imageNumber imageTime depthTime\n../o 1 1\n");
    EXPECT_CV_ERROR(run(true, nullptr, &images, nullptr), cv::Error::StsBadArg);
    // Times are only numbers: such words are fine when no file is named from them.
    tmp.write("timeImageData.txt", "imageNumber imageTime depthTime\n7 ../1 x/2\n");
    run(true, nullptr, nullptr, nullptr);
    // A word that does not start as a number counts as time 0.
    EXPECT_EQ(imageTimes, (std::vector<double>{0}));
}

TEST(DepthBias, QuadraticTermAddedOrRemoved) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cv::Mat depth = (cv::Mat_<float>(1, 3) << 2.0f, nan, 0.0f);
    // The correction changes the matrix in place, so the second direction needs its own pixels; a
    // plain copy of cv::Mat would share them.
    cv::Mat other = depth.clone();
    compensateDepthBias(depth, true);
    compensateDepthBias(other, false);
    // At 2 metres the term is 0.03, added with true and removed with false. NaN stays NaN and 0
    // stays 0.
    EXPECT_FLOAT_EQ(depth.at<float>(0), 2.03f);
    EXPECT_FLOAT_EQ(other.at<float>(0), 1.97f);
    EXPECT_TRUE(std::isnan(depth.at<float>(1)));
    EXPECT_EQ(depth.at<float>(2), 0.0f);
    cv::Mat bytes(2, 2, CV_8UC1);
    EXPECT_CV_ASSERT(compensateDepthBias(bytes, true),
                     "depth32F.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}
