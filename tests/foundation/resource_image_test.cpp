#include "foundation/resources/resource_image.h"

#include "support/log_capture.h"
#include "support/matchers.h"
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
        EXPECT_LE(cv::norm(image, colour, cv::NORM_INF), 4) << name;
    }
}

TEST(ResourceImage, BadInputGivesErrorsOrAnEmptyImage) {
    ResourceInMemory drained(encoded(greyRamp(), ".png"), true);
    EXPECT_FALSE(resourceToImage(drained, cv::IMREAD_UNCHANGED).empty());
    EXPECT_CV_ERROR(resourceToImage(drained, cv::IMREAD_UNCHANGED), cv::Error::StsAssert);

    ResourceInMemory missing(std::string("x"), false);
    EXPECT_CHECK_FAILURE(resourceToImage(missing, -1), "Check failed: good() ");

    testing_support::LogCapture log;
    EXPECT_TRUE(bufferToImage("junk.png", "definitely not an image", -1).empty());
    EXPECT_TRUE(log.contains("Could not decode image: junk.png", google::GLOG_WARNING)) << log.text();
    const std::string png = encoded(greyRamp(), ".png");
    EXPECT_TRUE(bufferToImage("cut.png", png.substr(0, png.size() / 2), -1).empty());
}
