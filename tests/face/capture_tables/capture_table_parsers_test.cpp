// The camera of a texture-mapping log and the capture descriptions of a bundle table.
#include "face/capture_tables/capture_table_parsers.h"

#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvilan::BundleInfo;
using korvilan::parseBundlesTable;
using korvilan::parseIntrinsics;
using testing_support::TempDir;

// A camera block as the application logs it, with OpenCV's three-line matrix.
std::string block(const std::string& fx, const std::string& cx, const std::string& fy, const std::string& cy, int w,
                  int h, const std::string& eol = "\n") {
    return "I0101 10:00:00.000000  42 texture_mapping_app.cpp:118] [" + fx + ", 0, " + cx + ";" + eol + " 0, " + fy +
           ", " + cy + ";" + eol + " 0, 0, 1]" + eol + "I0101 10:00:00.000001  42 other.cpp:7] unrelated" + eol +
           "I0101 10:00:00.000002  42 texture_mapping_app.cpp:119] image size: [" + std::to_string(w) + " x " +
           std::to_string(h) + "]" + eol;
}

void expectCamera(const PinholeCamera& camera, double fx, double fy, double cx, double cy, cv::Size size) {
    ASSERT_EQ(camera.cameraMatrix.type(), CV_64FC1);
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
    EXPECT_EQ(cv::norm(camera.cameraMatrix, expected, cv::NORM_INF), 0.0) << camera.cameraMatrix;
    EXPECT_EQ(camera.imageSize, size);
}

TEST(IntrinsicsLog, TheLastCompleteBlockGivesTheCamera) {
    TempDir tmp;
    const std::string log = "log start\n" + block("1000.5", "640", "1001.25", "360", 1280, 720) + "between\n" +
                            block("1500", "959.5", "1500", "539.5", 1920, 1080);
    expectCamera(parseIntrinsics(tmp.write("a.log", log)), 1500, 1500, 959.5, 539.5, cv::Size(1920, 1080));
    // Carriage returns end the lines of a log written with CRLF.
    expectCamera(parseIntrinsics(tmp.write("crlf.log", block("10", "20", "30", "40", 5, 6, "\r\n"))), 10, 30, 20, 40,
                 cv::Size(5, 6));
    // Groups that are no numbers read as 0.
    expectCamera(parseIntrinsics(tmp.write("text.log", block("f", "c", "g", "d", 7, 8))), 0, 0, 0, 0, cv::Size(7, 8));
}

TEST(IntrinsicsLog, IncompleteBlocksAndLogsWithoutOneFail) {
    TempDir tmp;
    const std::string first = "I texture_mapping_app.cpp:118] [1000, 0, 640;\n";
    struct Case {
        const char* name;
        std::string log, message;
    };
    const Case cases[] = {
        {"no second row", first + "no row\n\n\n I texture_mapping_app.cpp:9] image size: [1 x 2]\n",
         "Check failed: !matchIntrinsicsSecondLine.empty()"},
        {"no image size", first + " 0, 1000, 360;\n\n\nnothing here\n", "Check failed: !matchImageSize.empty()"},
        {"first row last", "start\n" + first, "Check failed: !matchIntrinsicsSecondLine.empty()"},
        {"size past the end", first + " 0, 1000, 360;\n 0, 0, 1]\n", "Check failed: !matchImageSize.empty()"},
        {"another file", "I texture_mapping_app_old.cpp:118] [1000, 0, 640;\n", "holds no camera block"},
        {"empty", "", "holds no camera block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(parseIntrinsics(tmp.write("log", c.log)), c.message);
    }
    EXPECT_THROW(parseIntrinsics(tmp.file("missing.log")), cv::Exception);
}

// std::regex would recurse once per character of these lines.
TEST(IntrinsicsLog, LongLinesMatchWithTheGreedyGroups) {
    TempDir tmp;
    const std::string filler(4 << 20, 'x');
    // Greedy: the first group runs to the last ", 0, " that still has a ';' after it.
    const std::string log = filler + "\nI texture_mapping_app.cpp:1] [12, 0, 7, 0, 3;" + filler + ";\n 0, 5, 6, 8;\n\n" +
                            filler + "\nI texture_mapping_app.cpp:2] image size: [640 x 480]" + filler + "\n";
    const PinholeCamera camera = parseIntrinsics(tmp.write("long.log", log));
    // fx = atof("12, 0, 7") = 12, cx = atof("3;xxx...") = 3; fy = atof("5, 6") = 5, cy = 8.
    expectCamera(camera, 12, 5, 3, 8, cv::Size(640, 480));
}

TEST(BundlesTable, LinesTakeTheirCellOrTheLastOneBefore) {
    TempDir tmp;
    const std::string table =
        "bundle,description\n"
        "17,\"{\"\"startOrientation\"\": \"\"portrait\"\", \"\"scanningType\"\": \"\"face_scanning\"\", "
        "\"\"deviceVersion\"\": \"\"iPad4,1\"\", \"\"onlineFace\"\": false, \"\"x\"\": \"\"y\"\"}\"\n"
        "18,no description\n"
        "19,\"{\"\"startOrientation\"\": \"\"landscape_left\"\", \"\"onlineFace\"\": true}\" trailing\n"
        "20,\"{\"\"scanningType\"\": \"\"no such type\"\", \"\"x\"\": \"\"y\"\"}\"\n"
        "20,\"{\"\"startOrientation\"\": \"\"portrait_upside_down\"\", \"\"x\"\": \"\"y\"\"}\"\r\n";
    std::map<std::string, BundleInfo> bundles;
    bundles["5"].onlineFace = false;
    bundles["17"].onlineFace = true;
    parseBundlesTable(tmp.write("t.csv", table), bundles);
    ASSERT_EQ(bundles.size(), 6u);
    struct Expected {
        const char* key;
        DeviceOrientation orientation;
        ScanningType scanning;
        DeviceType device;
        bool online;
    };
    const Expected expected[] = {
        {"", DEVICE_ORIENTATION_UNKNOWN, SCANNING_TYPE_UNKNOWN, DEVICE_TYPE_UNKNOWN, true},  // defaults before any cell
        {"5", DEVICE_ORIENTATION_UNKNOWN, SCANNING_TYPE_UNKNOWN, DEVICE_TYPE_UNKNOWN, false},  // kept
        {"17", DEVICE_ORIENTATION_PORTRAIT, SCANNING_TYPE_FACE, DEVICE_TYPE_IPAD4_1, false},
        {"18", DEVICE_ORIENTATION_PORTRAIT, SCANNING_TYPE_FACE, DEVICE_TYPE_IPAD4_1, false},
        // Its last member is no string: the cell pattern does not match, 18's values go on.
        {"19", DEVICE_ORIENTATION_PORTRAIT, SCANNING_TYPE_FACE, DEVICE_TYPE_IPAD4_1, false},
        {"20", DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN, SCANNING_TYPE_UNKNOWN, DEVICE_TYPE_UNKNOWN, true},
    };
    for (const Expected& e : expected) {
        ASSERT_EQ(bundles.count(e.key), 1u) << e.key;
        const BundleInfo& info = bundles[e.key];
        EXPECT_EQ(info.startOrientation, e.orientation) << e.key;
        EXPECT_EQ(info.scanningType, e.scanning) << e.key;
        EXPECT_EQ(info.deviceType, e.device) << e.key;
        EXPECT_EQ(info.onlineFace, e.online) << e.key;
    }
}

TEST(BundlesTable, MalformedCellsFail) {
    TempDir tmp;
    std::map<std::string, BundleInfo> bundles;
    struct Case {
        const char* name;
        std::string line, message;
    };
    const Case cases[] = {
        {"bad JSON", "1,\"{\"\"a\"\": \"\"b\"\" oops \"\"c\"\"}\"", "Check failed: isParsingSuccessful"},
        {"wrong kind", "1,\"{\"\"startOrientation\"\": {\"\"a\"\": 1}, \"\"x\"\": \"\"y\"\"}\"", "wrong kind"},
        {"deep nesting", "1,\"{\"\"a\"\": " + std::string(100000, '[') + " \"\"x\"\"}\"", "isParsingSuccessful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(parseBundlesTable(tmp.write("t.csv", c.line), bundles), c.message);
    }
    EXPECT_CHECK_FAILURE(parseBundlesTable(tmp.file("missing.csv"), bundles), "Check failed: file.is_open()");

    // A long line is scanned, not recursed over.
    const std::string longLine = "7," + std::string(4 << 20, ' ') + "\"{\"\"onlineFace\"\": false, \"\"x\"\": \"\"" +
                                 std::string(4 << 20, 'z') + "\"\"}\"\n";
    bundles.clear();
    parseBundlesTable(tmp.write("long.csv", longLine), bundles);
    EXPECT_FALSE(bundles.at("7").onlineFace);
}

}  // namespace
