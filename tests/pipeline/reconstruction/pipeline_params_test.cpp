/*
 * Builds PipelineParams from a capture folder and checks which settings follow from the client
 * description, the camera file and the chosen config. The fixture writes both files into its
 * temporary folder, and the parameters are then constructed from that folder's path. The test does
 * this twice over the same folder, so each capture has to be written before the construction that
 * reads it.
 */
#include "pipeline/reconstruction/pipeline_params.h"

#include "core/geometry/pinhole_camera.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using testing_support::LogCapture;
using testing_support::TempDirTest;

class PipelineParamsFromCapture : public TempDirTest {
protected:
    void writeCapture(const std::string& clientInfo) {
        const cv::Mat K = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
        // The 640 x 480 given here is where the expected mainParams.imageWidth of 640 comes from.
        PinholeCamera(K, cv::Mat(), PoseRT(), cv::Size(640, 480)).write(tmp.file("intrinsics_ios.yml"));
        tmp.write("client_info.json", clientInfo);
    }
};

TEST_F(PipelineParamsFromCapture, DescriptionCameraAndRules) {
    writeCapture(R"({"deviceVersion": "iPad8,1", "scanningType": "face_scanning", "onlineFace": false,
                     "appVersion": "3.0", "align_body_type": 5, "remove_arms": true,
                     "additional_bundles_list": ["a", "b"], "need_eyewear_landmarks": true})");
    // The capture has to exist before the constructor runs, since the warning is logged during
    // construction.
    LogCapture log;
    const PipelineParams params(PIPELINE_CONFIG_DEFAULT, tmp.path());
    EXPECT_EQ(params.deviceType, DEVICE_TYPE_IPAD8_1);
    // An iPad face scan without the online face goes to the full-body pipeline.
    EXPECT_EQ(params.pipelineType, PIPELINE_TYPE_FULL_BODY);
    EXPECT_TRUE(log.contains("Temporary code for environment mode in iOS app v4.0!", google::GLOG_WARNING));
    EXPECT_TRUE(params.needEncryption);
    EXPECT_TRUE(params.removeArms);
    EXPECT_TRUE(params.detectEyewareFeatures);
    // The 5 in the description ends up as 0 here, while the 2 of the second capture is kept.
    EXPECT_EQ(params.alignBodyType, 0);
    EXPECT_EQ(params.additionalBundles, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(params.mainParams.imageWidth, 640);
    EXPECT_EQ(params.mainParams.pipelineType, PIPELINE_TYPE_FULL_BODY);
    EXPECT_EQ(params.mesherParams.computeNormalsByDepthParams.windowSize, 5);
    // This flag agrees with the pipeline type that was derived, not with the face_scanning written
    // in the description.
    EXPECT_TRUE(params.mesherParams.computeNormalsByDepthParams.fullBody);
    EXPECT_TRUE(params.colorTemperatureCorrectionParams.enabled);
    EXPECT_EQ(params.textureSize, cv::Size(512, 512));

    writeCapture(R"({"deviceVersion": "IntelRealSense", "scanningType": "object_scanning", "align_body_type": 2,
                     "additional_bundles_list": ["a"], "need_eyewear_landmarks": true})");
    const PipelineParams fast(PIPELINE_CONFIG_FAST, tmp.path());
    EXPECT_EQ(fast.pipelineType, PIPELINE_TYPE_OBJECT);
    EXPECT_FALSE(fast.detectEyewareFeatures);  // never for objects
    EXPECT_EQ(fast.alignBodyType, 2);
    EXPECT_TRUE(fast.additionalBundles.empty());  // the default config only
    EXPECT_FALSE(fast.colorTemperatureCorrectionParams.enabled);
    EXPECT_TRUE(fast.mesherParams.removeShiftedPointsParams.objectPipeline);
}

}  // namespace
