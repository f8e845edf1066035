/*
 * Writes depth, mask and colour images into a temporary capture folder, then checks what
 * CachedDataset hands back for them and what the depth writer stores. The tests put a file in
 * place, build the dataset with a frame count, and get fields by frame index. A get that succeeds
 * fills a slot, so the depth tests delete or replace the file between gets to tell a cached value
 * from a fresh read. Float depth is converted from the 16-bit slot on every get and shares that
 * slot's lifetime.
 */
#include "capture/dataset/cached_dataset.h"

#include "dataset_fixture.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace dataset_testing;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::TempDir;

using CachedImageFields = DatasetTest;

TEST_F(CachedImageFields, DepthFileForms) {
    // 0x1234 has two different bytes, so a swapped byte order would show as 0x3412; 0 and 65535
    // are the ends of the range.
    const cv::Mat depth = (cv::Mat_<uint16_t>(2, 2) << 0x1234, 1, 0, 65535);
    // The same depth as byte pairs, low byte first, in an 8-bit image of double width.
    const cv::Mat pairs = (cv::Mat_<uint8_t>(2, 4) << 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF);
    struct Case {
        const char* what;
        cv::Mat stored;  // empty: no file
        const char* failure;
    };
    const Case cases[] = {
        {"16-bit", depth, nullptr},
        {"byte pairs", pairs, nullptr},
        {"odd width", cv::Mat(2, 3, CV_8UC1, cv::Scalar(1)), "Check failed: rawDepth.cols % 2 == 0 "},
        {"colour", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), "Check failed: false Unknown depth format"},
        {"missing", cv::Mat(), "Check failed: !rawDepth.empty() cannot read depth from "},
    };
    const std::string file = frameFile("depth_%05d.png", 0);
    for (const Case& c : cases) {
        // A failing case ends by writing a good depth file, which would otherwise still be there
        // for the "missing" case.
        std::remove(file.c_str());
        if (!c.stored.empty()) cv::imwrite(file, c.stored);
        // A new dataset for each case starts with empty slots, so no depth from the previous case
        // can be returned.
        CachedDataset dataset(tmp.path(), 1);
        cv::Mat value;
        if (!c.failure) {
            dataset.get<field::Depth16U>(0, value, false);
            EXPECT_EQ(value.type(), CV_16UC1) << c.what;
            EXPECT_EQ(maxDifference(value, depth), 0) << c.what;
            continue;
        }
        const std::string text = thrownText([&] { dataset.get<field::Depth16U>(0, value, false); });
        EXPECT_THAT(text, HasSubstr("cannot read " + file + ": ")) << c.what;
        EXPECT_THAT(text, HasSubstr(c.failure)) << c.what;
        // The second get must fail like the first: a failed read may not mark the slot as loaded.
        EXPECT_THROW(dataset.get<field::Depth16U>(0, value, false), FieldReadError);
        cv::imwrite(file, depth);  // the slot stayed empty: the next get reads the file
        dataset.get<field::Depth16U>(0, value, false);
        EXPECT_EQ(maxDifference(value, depth), 0) << c.what;
    }
}

TEST_F(CachedImageFields, FloatDepthComesFromTheDepthCache) {
    const std::string file = frameFile("depth_%05d.png", 0);
    // Stored millimetres become metres: 1500 gives 1.5, and 65535 is an ordinary 65.535. Only 0
    // stands for no measurement and turns into NaN.
    cv::imwrite(file, cv::Mat((cv::Mat_<uint16_t>(1, 3) << 1500, 0, 65535)));
    CachedDataset dataset(tmp.path(), 1);
    cv::Mat metres;
    dataset.get<field::Depth32F>(0, metres, false);
    ASSERT_EQ(metres.type(), CV_32FC1);
    EXPECT_FLOAT_EQ(metres.at<float>(0, 0), 1.5f);
    EXPECT_TRUE(std::isnan(metres.at<float>(0, 1)));
    EXPECT_FLOAT_EQ(metres.at<float>(0, 2), 65.535f);

    // With the file gone, the 16-bit get below can be answered only from the slot.
    std::remove(file.c_str());
    cv::Mat millimetres, again;
    dataset.get<field::Depth16U>(0, millimetres, false);  // the float get filled the 16-bit slot
    EXPECT_EQ(millimetres.at<uint16_t>(0, 0), 1500);
    // Spoils the caller's matrix; if it shared memory with the cache, the next get would return 9.
    metres.at<float>(0, 0) = 9;
    dataset.get<field::Depth32F>(0, again, false);
    EXPECT_FLOAT_EQ(again.at<float>(0, 0), 1.5f) << "each float get converts anew";
    EXPECT_NE(again.data, metres.data);
    // Emptying the 16-bit slot sends the float get back to the deleted file, so it throws.
    dataset.release<field::Depth16U>(0, false);
    EXPECT_THROW(dataset.get<field::Depth32F>(0, again, false), FieldReadError);
}

TEST_F(CachedImageFields, FloatDepthWrittenAsMillimetres) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 1.5 m is stored as 1500, NaN and the negative value become 0, and 70 m, which is 70000 mm,
    // is clipped to 65535.
    ASSERT_TRUE(field::write<field::Depth32F>(tmp.file("written.png"),
                                              cv::Mat((cv::Mat_<float>(1, 4) << 1.5f, nan, -0.2f, 70.0f))));
    const cv::Mat written = cv::imread(tmp.file("written.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(maxDifference(written, cv::Mat((cv::Mat_<uint16_t>(1, 4) << 1500, 0, 0, 65535))), 0);

    // Every 16-bit value through the float field and its writer comes back unchanged.
    cv::Mat everyValue(256, 256, CV_16UC1);
    // Lays the values out row by row: v = 258 lands in row 1, column 2.
    for (int v = 0; v < 65536; ++v) everyValue.at<uint16_t>(v / 256, v % 256) = static_cast<uint16_t>(v);
    cv::imwrite(frameFile("depth_%05d.png", 0), everyValue);
    CachedDataset dataset(tmp.path(), 1);
    TempDir out;
    EXPECT_TRUE(dataset.write<field::Depth32F>(0, false, out.path()));
    // The trip divides by 1000 and multiplies back in float, so a writer that truncated instead of
    // rounding could lose one unit. Value 0 passes through NaN and must return as 0.
    EXPECT_EQ(maxDifference(cv::imread(out.file("depth_00000.png"), cv::IMREAD_UNCHANGED), everyValue), 0);
}

TEST_F(CachedImageFields, ImagesAndMasksAsStored) {
    cv::imwrite(frameFile("mask_object_%05d.png", 0), FullCapture::mask(0, 255));
    cv::imwrite(frameFile("mask_support_plane_%05d.png", 0), FullCapture::mask(0, 1));
    cv::imwrite(frameFile("bgr_image_%05d.jpg", 0), FullCapture::colour(0));
    CachedDataset dataset(tmp.path(), 2);
    cv::Mat object, plane, colour;
    dataset.get<field::MaskObject_depthCam>(0, object, false);
    dataset.get<field::MaskSupportPlane_depthCam>(0, plane, false);
    dataset.get<field::BgrImage>(0, colour, false);
    // PNG is lossless, so masks are compared exactly, whereas the JPEG colour image below is
    // allowed a difference of 3.
    EXPECT_EQ(maxDifference(object, FullCapture::mask(0, 255)), 0);
    EXPECT_EQ(maxDifference(plane, FullCapture::mask(0, 1)), 0);
    EXPECT_LE(maxDifference(colour, FullCapture::colour(0)), 3);

    LogCapture log;
    cv::Mat missing;
    // Index 1 is within the two frames, but no such mask was written. The failure is both thrown
    // and logged as an error.
    EXPECT_THROW(dataset.get<field::MaskObject_bgrCam>(1, missing, false), FieldReadError);
    EXPECT_TRUE(log.contains("cannot read image from " + frameFile("ios_mask_object_%05d.png", 1), google::GLOG_ERROR));
}
