/*
 * Checks the path from encoded bytes to a cv::Mat, both through resourceToImage, which uses up a
 * resource's bytes, and through bufferToImage, which takes a name and a buffer. Images are made
 * with cv::imencode, then read directly or through an encrypted folder. The later tests deal with
 * the size claimed in an image's header, which is compared with a process-wide pixel limit before
 * any decoding. Bad input ends in an empty image, an OpenCV error or a failed check, depending on
 * where it is noticed.
 */
#include "foundation/resources/resource_image.h"

#include "foundation/resources/encoded_image_size.h"
#include "support/hostile_images.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/memory_limit.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using korvilan::resourceToImage;
using korvilan::ResourceInMemory;

namespace {

std::string encoded(const cv::Mat& image, const std::string& extension) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// No two pixels are equal, since y stays below 20, and the largest value, 20 * 8 + 5 = 165, fits
// in a byte. The unequal sides make swapped rows and columns visible.
cv::Mat greyRamp() {
    cv::Mat image(6, 9, CV_8UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) image.at<uchar>(y, x) = static_cast<uchar>(20 * x + y);
    return image;
}

}  // namespace

TEST(ResourceImage, FlagsChooseTheChannels) {
    const cv::Mat grey = greyRamp();
    ResourceInMemory unchanged(encoded(grey, ".png"), true);
    const cv::Mat one = resourceToImage(unchanged, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(one.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(one, grey, cv::NORM_INF), 0);

    // A second resource is needed because reading the first one took its bytes.
    ResourceInMemory colour(encoded(grey, ".png"), true);
    const cv::Mat three = resourceToImage(colour, cv::IMREAD_COLOR);
    EXPECT_EQ(three.type(), CV_8UC3);
    EXPECT_EQ(three.size(), grey.size());

    cv::Mat deep(4, 5, CV_16UC1, cv::Scalar(40000));
    EXPECT_EQ(bufferToImage("deep.png", encoded(deep, ".png"), cv::IMREAD_UNCHANGED).type(), CV_16UC1);
}

TEST(ResourceImage, ReadsImagesStoredInAnEncryptedFolder) {
    testing_support::TempResourceFolder folder;
    cv::Mat colour(8, 8, CV_8UC3, cv::Scalar(10, 200, 30));
    folder.put("textures/t.png", encoded(colour, ".png"));
    folder.put("textures/t.jpg", encoded(colour, ".jpg"));
    for (const char* name : {"textures/t.png", "textures/t.jpg"}) {
        std::unique_ptr<korvilan::Resource> resource = folder.store().getResource(name);
        const cv::Mat image = resourceToImage(*resource, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(image.type(), CV_8UC3) << name;
        // JPEG is lossy, so each channel may be off by up to 4; the PNG goes through the same
        // bound.
        EXPECT_LE(cv::norm(image, colour, cv::NORM_INF), 4) << name;
    }
}

TEST(ResourceImage, BadInputGivesErrorsOrAnEmptyImage) {
    ResourceInMemory drained(encoded(greyRamp(), ".png"), true);
    EXPECT_FALSE(resourceToImage(drained, cv::IMREAD_UNCHANGED).empty());
    // The first read drained the resource, so this one meets an empty buffer.
    EXPECT_CV_ERROR(resourceToImage(drained, cv::IMREAD_UNCHANGED), cv::Error::StsAssert);

    ResourceInMemory missing(std::string("x"), false);
    EXPECT_CHECK_FAILURE(resourceToImage(missing, -1), "Check failed: good() ");

    testing_support::LogCapture log;
    EXPECT_TRUE(bufferToImage("junk.png", "definitely not an image", -1).empty());
    EXPECT_TRUE(log.contains("Could not decode image: junk.png", google::GLOG_WARNING)) << log.text();
    const std::string png = encoded(greyRamp(), ".png");
    // Half a file still has a valid header, so the size check passes and the decoder has to notice
    // the loss.
    EXPECT_TRUE(bufferToImage("cut.png", png.substr(0, png.size() / 2), -1).empty());
}

// The sizes read from headers are those the decoder finds; other formats are not read.
TEST(EncodedImageSize, HeadersGiveTheDecodedSize) {
    struct Case {
        const char* extension;
        std::vector<int> params;
        bool read;
    };
    const Case cases[] = {
        {".png", {}, true},
        {".jpg", {}, true},
        {".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, true},
        {".bmp", {}, false},
        {".tiff", {}, false},
    };
    // A width of 300 does not fit in one byte (0x012C), so a reader that drops the high byte
    // fails, and 9 x 6 shows up a swap of the sides.
    for (const cv::Size size : {cv::Size(9, 6), cv::Size(1, 1), cv::Size(300, 17)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            std::vector<unsigned char> bytes;
            ASSERT_TRUE(cv::imencode(c.extension, cv::Mat(size, CV_8UC3, cv::Scalar(1, 2, 3)), bytes, c.params));
            // No image has a side of -1, so the comparison below passes only if both values were
            // really set.
            int64_t width = -1, height = -1;
            EXPECT_EQ(korvilan::encodedImageSize(bytes.data(), bytes.size(), width, height), c.read);
            if (!c.read) continue;
            EXPECT_EQ(cv::Size(static_cast<int>(width), static_cast<int>(height)), cv::imdecode(bytes, -1).size());
            // Cut anywhere before the size, the header tells nothing.
            for (size_t cut = 0; cut < 24; ++cut)
                EXPECT_FALSE(korvilan::encodedImageSize(bytes.data(), cut, width, height)) << cut;
        }
    }
}

// A few hundred bytes claiming 30000 x 30000 pixels would take 2.7 GB: refused from the header.
TEST(ResourceImage, ImagesClaimingMoreThanTheLimitAreRefusedBeforeDecoding) {
    // The threadsafe style starts the test program afresh for the child process instead of going
    // on from a plain fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using testing_support::imageClaiming;
    // The decoder skips stray bytes before a marker; so must the header's reader.
    std::string stray = imageClaiming(".jpg", 30000, 30000);
    // Skips the 2-byte start marker, the next 2-byte marker and that segment's length, which is
    // big-endian and counts its own two bytes. A length of 16 gives offset 20, just before the
    // following marker. The casts keep bytes above 127 from turning negative.
    stray.insert(2 + 2 + ((uint8_t(stray[4]) << 8) | uint8_t(stray[5])), "junk");
    const std::pair<const char*, std::string> cases[] = {
        {"png", imageClaiming(".png", 30000, 30000)},
        {"jpeg", imageClaiming(".jpg", 30000, 30000)},
        {"progressive jpeg", imageClaiming(".jpg", 30000, 30000, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"jpeg with stray bytes", stray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The memory limit of 256 MB is set in the child, so the tests that follow keep their
        // memory. The exit code carries the outcome back to the parent.
        EXPECT_EXIT(std::_Exit(testing_support::outcomeUnderLimit(
                        size_t(256) << 20, [&] { bufferToImage("huge", c.second, cv::IMREAD_UNCHANGED); },
                        "image huge claims 30000 x 30000 pixels, beyond the limit of 67108864")),
                    testing::ExitedWithCode(0), "");
    }
}

// The limit is a setting, and an image of exactly as many pixels decodes.
TEST(ResourceImage, ThePixelLimitIsASetting) {
    // The limit outlives this test, so the old value is kept and put back. An ASSERT in between
    // would return early and leave later tests with a tiny limit.
    const int64_t standard = korvilan::maxDecodedImagePixels();
    const std::string png = encoded(greyRamp(), ".png");  // 9 x 6
    korvilan::setMaxDecodedImagePixels(54);
    EXPECT_EQ(bufferToImage("ramp.png", png, -1).size(), cv::Size(9, 6));
    korvilan::setMaxDecodedImagePixels(53);
    EXPECT_CHECK_FAILURE(bufferToImage("ramp.png", png, -1), "image ramp.png claims 9 x 6 pixels");
    korvilan::setMaxDecodedImagePixels(standard);
    EXPECT_EQ(bufferToImage("ramp.png", png, -1).size(), cv::Size(9, 6));
}
