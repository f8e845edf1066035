/*
 * Tests addWatermark from outside: PNG logos and masks go into a temporary resource folder,
 * addWatermark is called with an image and the folder's name, and the outcome is read from the
 * image's pixels. Successful placements are located by searching for the logo's pure red, so those
 * images start without that colour. The refusal tests match the failure text and also check that
 * the image kept its contents. One test changes the list of test machine names, which lives
 * outside the fixture and has to be emptied again afterwards.
 */
#include "texturing/watermark/watermark.h"

#include "core/machine_name.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "texturing_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace {

class AddWatermark : public ::testing::Test {
protected:
    void put(const std::string& name, const cv::Mat& image) {
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(".png", image, bytes));
        folder_.put(name, std::string(bytes.begin(), bytes.end()));
    }
    // A 4 x 2 logo: opaque red on the left half, fully transparent on the right.
    void putLogo(const std::string& folder) {
        cv::Mat logo(2, 4, CV_8UC4, cv::Scalar(0, 0, 255, 255));
        logo.colRange(2, 4).setTo(cv::Scalar(255, 255, 255, 0));
        put(folder + "/logo.png", logo);
    }
    // Where the logo's top-left corner landed: the first red pixel.
    static cv::Point stamped(const cv::Mat& image) {
        // cv::findNonZero scans row by row, so the front entry is the leftmost red pixel of the
        // top red row; (-1, -1) means that nothing was stamped.
        std::vector<cv::Point> red;
        cv::Mat isRed;
        cv::inRange(image, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), isRed);
        cv::findNonZero(isRed, red);
        return red.empty() ? cv::Point(-1, -1) : red.front();
    }
    // Built anew with the fixture for each test, which is why each test puts its own logo and
    // mask.
    testing_support::TempResourceFolder folder_{false};
};

TEST_F(AddWatermark, PlacesTheLogoAtTheScaledMaskPixelInsideTheImage) {
    putLogo("w");
    struct Case {
        const char* name;
        cv::Size maskSize;
        cv::Point maskPixel;
        cv::Point corner;
    };
    // Image 40 x 20, masks of 10 rows: s = 2; logo half sizes (2, 1).
    const Case cases[] = {{"inside", {20, 10}, {5, 4}, {8, 7}},
                          {"pushed in from the right", {30, 10}, {29, 9}, {36, 17}},
                          {"top-left", {20, 10}, {0, 0}, {0, 0}}};
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(c.maskSize, CV_8UC3);  // colour masks are turned to gray
        // The only non-black pixel, so the place is determined without a seed. For "inside", (5,
        // 4) scales to (10, 8), and taking off the half sizes gives (8, 7); for the second case x
        // = 58 - 2 = 56 is pushed back to 40 - 4 = 36.
        mask.at<cv::Vec3b>(c.maskPixel) = cv::Vec3b(0, 90, 0);
        put("w/mask.png", mask);
        const cv::Mat before(20, 40, CV_8UC3, cv::Scalar(10, 20, 30));
        // A plain Mat copy would share its pixels with the reference image and hide every change.
        cv::Mat image = before.clone();
        addWatermark(image, "w");
        EXPECT_EQ(stamped(image), c.corner) << c.name;
        // Only the opaque half changes the image.
        cv::Mat changed;
        cv::absdiff(image, before, changed);
        // 2 x 2 opaque pixels times 3 channels: red differs from (10, 20, 30) in each channel, so
        // all 12 values count.
        EXPECT_EQ(cv::countNonZero(changed.reshape(1)), 2 * 2 * 3) << c.name;
        EXPECT_EQ(image.at<cv::Vec3b>(c.corner.y, c.corner.x + 2), cv::Vec3b(10, 20, 30)) << c.name;
    }
}

TEST_F(AddWatermark, ASeedOrATestMachineMakesThePlaceReproducible) {
    putLogo("w");
    // An all-white mask leaves many places to choose from, so equal places do not follow from the
    // mask alone.
    put("w/mask.png", cv::Mat(50, 50, CV_8UC1, cv::Scalar(255)));
    const auto place = [&](const uint32_t* seed) {
        cv::Mat image(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
        addWatermark(image, "w", seed);
        return stamped(image);
    };
    const uint32_t seed = 7;
    EXPECT_EQ(place(&seed), place(&seed));
    EXPECT_TRUE(testMachineNames().empty());
    EXPECT_FALSE(isTestMachine());
    setTestMachineNames({korvilan::getMachineName()});
    EXPECT_TRUE(isTestMachine());
    const uint32_t zero = 0;
    // On a test machine a call without a seed has to act like a call with seed 0.
    EXPECT_EQ(place(nullptr), place(&zero));
    // The EXPECT checks above do not end the test when they fail, so this reset is still reached
    // and later tests see an empty list.
    setTestMachineNames({});
}

TEST_F(AddWatermark, FailsClearlyOnUnusableResources) {
    putLogo("w");
    put("w/mask.png", cv::Mat::zeros(10, 10, CV_8UC1));
    cv::Mat image(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_CHECK_FAILURE(addWatermark(image, "w"), "allows no position");
    put("big/logo.png", cv::Mat(30, 4, CV_8UC4, cv::Scalar(1, 1, 1, 255)));
    put("big/mask.png", cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)));
    EXPECT_CHECK_FAILURE(addWatermark(image, "big"), "is larger than the image");
    put("gray/logo.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)));
    put("gray/mask.png", cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)));
    EXPECT_CHECK_FAILURE(addWatermark(image, "gray"), "logo.type() == ");
    EXPECT_CHECK_FAILURE(addWatermark(image, "missing"), "");
    // Bytes that decode to no image fail by name, not inside OpenCV.
    putLogo("corrupt");
    folder_.put("corrupt/mask.png", "not an image");
    EXPECT_CHECK_FAILURE(addWatermark(image, "corrupt"), "cannot decode the image resource corrupt/mask.png");
    // The same image went through all the refused calls above, so one check covers them together.
    EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);
}

// Only 8-bit BGR images take a watermark; the others are refused as they are.
TEST_F(AddWatermark, RefusesImagesOfAnotherLayout) {
    putLogo("w");
    put("w/mask.png", cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)));
    // The empty Mat belongs here too: its type() is CV_8UC1, so the type check refuses it.
    const cv::Mat images[] = {cv::Mat(20, 20, CV_8UC4, cv::Scalar::all(7)), cv::Mat(20, 20, CV_8UC1, cv::Scalar(7)),
                              cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(7)), cv::Mat()};
    for (const cv::Mat& original : images) {
        SCOPED_TRACE(original.type());
        cv::Mat image = original.clone();
        EXPECT_CHECK_FAILURE(addWatermark(image, "w"), "image.type() == ");
        EXPECT_TRUE(texturing_fixtures::sameImage(image, original));
    }
}

}  // namespace
