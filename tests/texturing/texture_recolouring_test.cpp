/*
 * Checks the three recolouring calls on images whose results can be worked out by hand: a pair of
 * pixels for recolorTexture, a grey 512 x 512 eye for recolorEyes, and a temporary resource folder
 * for recolorAdditionalTextures. The first two change the given image in place, so the tests
 * compare it with constants or with a clone taken before the call. The last takes texture names in
 * list order, recolours what it reads from the folder and writes JPEGs, which the test reads back.
 * Pixels are addressed as at(row, column), with channels in blue, green, red order.
 */
#include "texturing/recolouring/texture_recolouring.h"

#include "foundation/file_system.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <sstream>
#include <vector>

namespace {

// The fully masked pixel covers the plain sum and both clamps: 100 + 10 = 110, 5 - 10 stops at 0,
// and 200 + 300 stops at 255.
TEST(RecolorTexture, AddsTheShiftScaledByTheMask) {
    cv::Mat texture(1, 2, CV_8UC3, cv::Scalar(100, 5, 200));
    cv::Mat mask(1, 2, CV_8UC1);
    mask.at<uchar>(0, 0) = 255;
    mask.at<uchar>(0, 1) = 128;
    recolorTexture(texture, mask, cv::Scalar(10, -10, 300));
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 0), cv::Vec3b(110, 0, 255));
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 1)[0], 105);  // 10 * 128 / 255 = 5.02
    // The shift has a fourth component of 50, yet alpha must stay 77: only the colour channels
    // move.
    cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 77));
    recolorTexture(bgra, cv::Mat(1, 1, CV_8UC1, cv::Scalar(255)), cv::Scalar(1, 1, 1, 50));
    EXPECT_EQ(bgra.at<cv::Vec4b>(0, 0), cv::Vec4b(2, 3, 4, 77));
    EXPECT_CHECK_FAILURE(recolorTexture(texture, cv::Mat(2, 2, CV_8UC1), cv::Scalar()), "mask.size() == texture.size()");
    // This image has the mask's size, so the size check passes and the failure has to come from
    // the type.
    cv::Mat gray(1, 2, CV_8UC1);
    EXPECT_CHECK_FAILURE(recolorTexture(gray, mask, cv::Scalar()),
                         "Check failed: (texture.type() == CV_8UC3) || (texture.type() == CV_8UC4) ");
}

// Hands out a fresh image on each eye() call, because recolorEyes overwrites its input, and
// default parameters, which add neither glare nor eyelid shadow.
class RecolorEyes : public ::testing::Test {
protected:
    // Bright grey everywhere, black at (300, 40).
    cv::Mat eye() const {
        cv::Mat texture(512, 512, CV_8UC3, cv::Scalar(150, 150, 150));
        texture.at<cv::Vec3b>(40, 300) = cv::Vec3b(0, 0, 0);
        return texture;
    }
    const RecoloringEyesParameters defaults;
};

TEST_F(RecolorEyes, TheReferenceColoursChangeNothing) {
    cv::Mat texture = eye();
    const cv::Mat before = texture.clone();
    // A shift is the colour minus its reference, 40 for the iris and 194 for the sclera, so these
    // arguments shift by 0.
    recolorEyes(texture, cv::Scalar(40, 40, 40, 0), cv::Scalar(194, 194, 194, 0), defaults);
    // Comparing three-channel images gives a three-channel result, but countNonZero accepts a
    // single channel, hence the reshape.
    EXPECT_EQ(cv::countNonZero(cv::Mat(texture != before).reshape(1)), 0);
    cv::Mat tall(511, 512, CV_8UC3);
    EXPECT_CHECK_FAILURE(recolorEyes(tall, cv::Scalar(), cv::Scalar(), defaults), "texture.rows == eyeTextureSize");
}

TEST_F(RecolorEyes, IrisInsideScleraOutside) {
    cv::Mat texture = eye();
    // Grey colours keep the saturation term at 0: iris shift 40 - 20, sclera shift 194 - 184.
    recolorEyes(texture, cv::Scalar(20, 20, 20, 0), cv::Scalar(184, 184, 184, 0), defaults);
    // The iris centre is row 256, column 255, so along this row the column offset is the radius r.
    // The two samples lie on either side of the iris edge.
    EXPECT_EQ(texture.at<cv::Vec3b>(256, 255 + 100), cv::Vec3b(130, 130, 130));  // r = 100: full iris shift
    EXPECT_EQ(texture.at<cv::Vec3b>(256, 255 + 107), cv::Vec3b(140, 140, 140));  // r = 107: full sclera shift
    EXPECT_EQ(texture.at<cv::Vec3b>(40, 300), cv::Vec3b(0, 0, 0));               // black is skipped
    // An unset sclera shifts nothing outside the iris.
    cv::Mat unset = eye();
    // NAN in the first component marks the sclera as unset. Read as a colour, the zeros after it
    // would shift by -194 and turn 150 into 0, so the whole colour has to be ignored, not just one
    // channel.
    recolorEyes(unset, cv::Scalar(20, 20, 20, 0), cv::Scalar(NAN, 0, 0, 0), defaults);
    EXPECT_EQ(unset.at<cv::Vec3b>(256, 255 + 107), cv::Vec3b(150, 150, 150));
}

TEST_F(RecolorEyes, SaturationTermShadowAndGlare) {
    // A saturated iris (max 1.5 times the mean): the weaker channels are lowered further.
    cv::Mat texture = eye();
    // The mean is 40 and the maximum 60. The plain shifts are -20, 0 and +20, so without the
    // saturation term the first channel would be exactly 130.
    recolorEyes(texture, cv::Scalar(20, 40, 60, 0), cv::Scalar(194, 194, 194, 0), defaults);
    const cv::Vec3b centre = texture.at<cv::Vec3b>(256, 255);
    EXPECT_LT(int(centre[0]), 150 - 20);  // beyond the plain shift of 40 - 20
    EXPECT_EQ(int(centre[2]), 150 + 20);  // the strongest channel has no term
    // A negative component: the power is not a number, only the plain shift applies.
    cv::Mat wrong = eye();
    // Has to exist before the call, or the error message would be missed.
    testing_support::LogCapture log;
    // The plain shifts are -5 - 40 = -45, 40 - 40 = 0 and 70 - 40 = 30, which turn 150 into 105,
    // 150 and 180.
    recolorEyes(wrong, cv::Scalar(-5, 40, 70, 0), cv::Scalar(194, 194, 194, 0), defaults);
    EXPECT_TRUE(log.contains("Wrong color shift: ", google::GLOG_ERROR)) << log.text();
    EXPECT_EQ(wrong.at<cv::Vec3b>(256, 255), cv::Vec3b(105, 150, 180));

    RecoloringEyesParameters extras;
    extras.addGlare = true;
    extras.addEyelidShadow = true;
    cv::Mat lit = eye();
    // With the reference colours both shifts are 0, so a change from 150 can only come from the
    // glare or the shadow (150 * 0.2 = 30).
    recolorEyes(lit, cv::Scalar(40, 40, 40, 0), cv::Scalar(194, 194, 194, 0), extras);
    EXPECT_EQ(lit.at<cv::Vec3b>(230, 230), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(lit.at<cv::Vec3b>(256 - 100, 255), cv::Vec3b(30, 30, 30));    // above: full shadow, 0.2
    EXPECT_EQ(lit.at<cv::Vec3b>(256 + 100, 255), cv::Vec3b(150, 150, 150)); // below: none
    EXPECT_EQ(lit.at<cv::Vec3b>(256, 255), cv::Vec3b(150, 150, 150));       // the centre's 0 / 0: none
}

// Holds the input resources, the output folder and the decoded inputs for one test; GoogleTest
// builds a new fixture for each test, so no files carry over.
class RecolorAdditionalTextures : public ::testing::Test {
protected:
    // Stores the image in encoded form and keeps what those bytes decode to. JPEG is lossy, so
    // expectations start from the decoded pixels and not from the painted ones. A failed ASSERT
    // leaves only this helper, not the calling test.
    void put(const std::string& name, const cv::Mat& image, const std::string& extension) {
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(extension, image, bytes));
        folder_.put(name, std::string(bytes.begin(), bytes.end()));
        decoded_[name] = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    }
    testing_support::TempResourceFolder folder_{false};
    testing_support::TempDir output_;
    std::map<std::string, cv::Mat> decoded_;
};

TEST_F(RecolorAdditionalTextures, RecoloursByMaskOrAsEyesAndWritesJpegs) {
    put("t/additional_textures/body/texture.jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(120, 140, 200)), ".jpg");
    cv::Mat mask = cv::Mat::zeros(8, 8, CV_8UC1);
    // Rows 0 to 3 get mask 100 and the rest stay 0, so (1, 1) is a masked sample and (6, 6) an
    // unmasked one.
    mask.rowRange(0, 4).setTo(100);
    put("t/additional_textures/body/mask.png", mask, ".png");
    put("t/additional_textures/eyes/texture.jpg", cv::Mat(512, 512, CV_8UC3, cv::Scalar(150, 150, 150)), ".jpg");
    // Moves the iris reference from 40 to 60. The iris colour 40 then shifts by -20; if the file
    // were ignored, the shift would be 0 and the eye would stay at 150.
    folder_.put("t/additional_textures/eyes/params.json", "{\"irisDefaultColor\": [60, 60, 60]}");
    const cv::Scalar iris(40, 40, 40, 0), sclera(194, 194, 194, 0);
    // Reference (140, 170, 220) minus the pixel points along the shift (20, 30, 20): raised
    // mask, up to twice 100.
    recolorAdditionalTextures({"body", "eyes"}, "t", output_.path(), cv::Scalar(140, 170, 220, 0),
                              cv::Scalar(20, 30, 20, 0), &iris, &sclera);
    const cv::Mat body = cv::imread(output_.file("body.jpg"), cv::IMREAD_UNCHANGED);
    const cv::Mat eyes = cv::imread(output_.file("eyes.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(body.empty());
    ASSERT_FALSE(eyes.empty());
    const cv::Vec3b original = decoded_["t/additional_textures/body/texture.jpg"].at<cv::Vec3b>(6, 6);
    // The tolerance of 3 allows for the loss of the JPEG written by the call.
    EXPECT_NEAR(body.at<cv::Vec3b>(6, 6)[1], original[1], 3);       // unmasked
    // The plain shift is about 11.8. With the mask doubled to 200 it is about 23.5, so a margin of
    // 15 tells the two apart.
    EXPECT_GT(int(body.at<cv::Vec3b>(1, 1)[1]), original[1] + 15) << body.at<cv::Vec3b>(1, 1) << original;  // more than the plain 30 * 100 / 255
    EXPECT_NEAR(eyes.at<cv::Vec3b>(256, 255)[0], 150 - 20, 3);      // the iris shift of the params
}

TEST_F(RecolorAdditionalTextures, WithoutOutputFolderWritesNothing) {
    put("t/additional_textures/body/texture.jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(120, 140, 200)), ".jpg");
    put("t/additional_textures/body/mask.png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(255)), ".png");
    // Looked up before the call, so that a file already at this path is not taken for one written
    // by it.
    const bool existed = doesFileExist("/body.jpg");
    recolorAdditionalTextures({"body"}, "t", "", cv::Scalar(140, 170, 220, 0), cv::Scalar(1, 1, 1, 0), nullptr,
                              nullptr);
    if (!existed) {
        EXPECT_FALSE(doesFileExist("/body.jpg"));
    }
    // An empty list reads nothing, and a missing texture fails the store's check.
    recolorAdditionalTextures({}, "missing", output_.path(), cv::Scalar(), cv::Scalar(), nullptr, nullptr);
    EXPECT_CHECK_FAILURE(recolorAdditionalTextures({"none"}, "t", output_.path(), cv::Scalar(), cv::Scalar(1, 0, 0, 0),
                                                   nullptr, nullptr),
                         "");
    // The resource exists but does not decode, so the failure must name it.
    folder_.put("t/additional_textures/corrupt/texture.jpg", "not an image");
    EXPECT_CHECK_FAILURE(recolorAdditionalTextures({"corrupt"}, "t", output_.path(), cv::Scalar(),
                                                   cv::Scalar(1, 0, 0, 0), nullptr, nullptr),
                         "cannot decode the image resource t/additional_textures/corrupt/texture.jpg");
}

// A refusal keeps the textures written before it and writes nothing after.
TEST_F(RecolorAdditionalTextures, RefusesAnEyeTextureWithoutItsColoursAndAFailedWrite) {
    put("t/additional_textures/body/texture.jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(120, 140, 200)), ".jpg");
    put("t/additional_textures/body/mask.png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(255)), ".png");
    put("t/additional_textures/eyes/texture.jpg", cv::Mat(512, 512, CV_8UC3, cv::Scalar(150, 150, 150)), ".jpg");
    // The params file is enough to make this an eye texture, even with no values in it; there is
    // no mask.
    folder_.put("t/additional_textures/eyes/params.json", "{}");
    const cv::Scalar colour(40, 40, 40, 0);
    const std::string missing = output_.file("missing");
    // One refusal: the colours passed (null when not given), the output folder, the expected
    // message, and whether body.jpg is on disk afterwards.
    struct Case {
        const char* name;
        const cv::Scalar* iris;
        const cv::Scalar* sclera;
        std::string folder;
        std::string message;
        bool bodyWritten;
    };
    const Case cases[] = {
        {"no iris", nullptr, &colour, output_.file("a"), "an eye texture needs the iris and sclera colours", true},
        {"no sclera", &colour, nullptr, output_.file("b"), "an eye texture needs the iris and sclera colours", true},
        {"no output folder on disk", &colour, &colour, missing, "cannot write " + pathJoin(missing, "body.jpg"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case needs a folder that does not exist, so that writing body.jpg, the first
        // output, already fails.
        if (c.folder != missing) {
            makeDirectory(c.folder);
        }
        EXPECT_CHECK_FAILURE(recolorAdditionalTextures({"body", "eyes"}, "t", c.folder, cv::Scalar(140, 170, 220, 0),
                                                       cv::Scalar(1, 1, 1, 0), c.iris, c.sclera),
                             c.message);
        EXPECT_EQ(doesFileExist(pathJoin(c.folder, "body.jpg")), c.bodyWritten);
        // The eyes come second in the list, so in each case the refusal comes before their file is
        // written.
        EXPECT_FALSE(doesFileExist(pathJoin(c.folder, "eyes.jpg")));
    }
}

}  // namespace
