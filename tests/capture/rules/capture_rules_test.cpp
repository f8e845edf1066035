/*
 * Small client_info.json and volume_size.yml files are written to a temporary folder, and two
 * decisions drawn from them are checked: whether a capture is encrypted and which pipeline it
 * gets. Each table row rewrites its input before the call, so rows do not lean on one another.
 * Captured logs show which messages appear and whether the volume was consulted. Both functions
 * must also fail a check when the folder does not exist.
 */
#include "capture/rules/check_encryption.h"
#include "capture/rules/determine_pipeline_type.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using testing_support::LogCapture;
using testing_support::TempDirTest;

using CaptureRules = TempDirTest;

TEST_F(CaptureRules, EncryptionByDeviceAndAppVersion) {
    struct Case {
        DeviceType device;
        const char* version;
        bool encrypted;
    };
    // The iPad rows change over at 3.0 and the plain RealSense rows at 1.3, where "2" is later
    // than 1.3 but a bare "1" or "1.x" is not. The twenty-digit version is too large for a 64-bit
    // integer and must still count as high. The value 40 stands for no enumerator and gives false.
    const Case cases[] = {
        {DEVICE_TYPE_IPAD5_3, "2.9", false},  {DEVICE_TYPE_IPAD5_3, "3.0", true},
        {DEVICE_TYPE_IPAD8_1, "10", true},    {DEVICE_TYPE_IPAD2_5, "99999999999999999999", true},
        {DEVICE_TYPE_INTEL_REALSENSE, "1.2", false}, {DEVICE_TYPE_INTEL_REALSENSE, "1.3", true},
        {DEVICE_TYPE_INTEL_REALSENSE, "2", true},    {DEVICE_TYPE_INTEL_REALSENSE, "1", false},
        {DEVICE_TYPE_INTEL_REALSENSE, "0.9", false}, {DEVICE_TYPE_INTEL_REALSENSE, "1.x", false},
        {DEVICE_TYPE_UNKNOWN, "9", false},           {DEVICE_TYPE_INTEL_REALSENSE_D415, "9", false},
        {DEVICE_TYPE_INTEL_REALSENSE_SR300, "9", false}, {DEVICE_TYPE_SAMSUNG_UNKNOWN, "9", false},
        {DEVICE_TYPE_TANGO, "9", false},             {static_cast<DeviceType>(40), "9", false},
    };
    for (const Case& c : cases) {
        tmp.write("client_info.json", std::string("{\"appVersion\": \"") + c.version + "\"}");
        EXPECT_EQ(checkEncryption(c.device, tmp.path()), c.encrypted) << c.device << " " << c.version;
    }
    // A missing version and an empty one are handled alike: one log message and "not encrypted",
    // even for a device that is encrypted from 3.0 on.
    for (const char* document : {"{}", "{\"appVersion\": \"\"}"}) {
        tmp.write("client_info.json", document);
        LogCapture log;
        EXPECT_FALSE(checkEncryption(DEVICE_TYPE_IPAD5_3, tmp.path()));
        EXPECT_EQ(log.count("Empty app version!"), 1u);
    }
}

TEST_F(CaptureRules, PipelineTypeFromScanningTypeAndVolume) {
    struct Case {
        const char* scanning;
        const char* volume;  // volume_size.yml body, or nullptr for none
        PipelineType pipeline;
    };
    // Between face and full body the volume decides, not the scanning type: 1.6 gives full body
    // even for "face_scanning", while 1.5 gives face even for "full_body_scanning". A NaN or a
    // missing file also ends as face. Type names are compared with their case.
    const Case cases[] = {
        {"face_scanning", "[1.0, 1.6, 0.5]", PIPELINE_TYPE_FULL_BODY},
        {"face_scanning", "[1.0, 1.0, 0.5]", PIPELINE_TYPE_FACE},
        {"full_body_scanning", "[1.5, 1.5, 1.5]", PIPELINE_TYPE_FACE},
        {"full_body_scanning", "1.5", PIPELINE_TYPE_FACE},
        {"full_body_scanning", "1.6", PIPELINE_TYPE_FULL_BODY},
        {"full_body_scanning", ".nan", PIPELINE_TYPE_FACE},
        {"full_body_scanning", nullptr, PIPELINE_TYPE_FACE},
        {"object_scanning", "[9.0, 9.0, 9.0]", PIPELINE_TYPE_OBJECT},
        {"environment_scanning", nullptr, PIPELINE_TYPE_ENVIRONMENT},
        {"Face_scanning", "[9.0, 9.0, 9.0]", PIPELINE_TYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        tmp.write("client_info.json", std::string("{\"scanningType\": \"") + c.scanning + "\"}");
        // Without this, a row with no volume would read the file left by the row before it.
        std::remove(tmp.file("volume_size.yml").c_str());
        if (c.volume) tmp.write("volume_size.yml", std::string("%YAML:1.0\n---\nvolume_size: ") + c.volume + "\n");
        LogCapture log;
        EXPECT_EQ(determinePipelineType(tmp.path()), c.pipeline) << c.scanning << " " << (c.volume ? c.volume : "");
        EXPECT_TRUE(log.contains("pipeline type: " + pipelineType2string(c.pipeline)));
        if (c.pipeline != PIPELINE_TYPE_FACE && c.pipeline != PIPELINE_TYPE_FULL_BODY) {
            EXPECT_FALSE(log.contains("volume size")) << "the volume is not read";
        }
    }
    EXPECT_CHECK_FAILURE(determinePipelineType(tmp.file("none")), "Cannot open the file " + tmp.file("none"));
    EXPECT_CHECK_FAILURE(checkEncryption(DEVICE_TYPE_IPAD5_3, tmp.file("none")), "Cannot open the file ");
}
