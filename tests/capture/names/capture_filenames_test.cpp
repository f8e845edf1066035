/*
 * These tests hold frame file names to the C library: a mask and an index must give the name that
 * snprintf prints, and scanning a name must give the number that sscanf reads. One helper builds
 * the expected name, the other turns a thrown cv::Exception into its code so that refusals can be
 * compared as values. The last test pins the default names and masks in the importer parameters.
 */
#include "capture/names/capture_filenames.h"

#include "support/cv_assert.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The index goes in as an int because that is what "%d" reads. Masks without a conversion, such as
// "100%%", simply leave the surplus argument unused, which C permits.
std::string printed(const std::string& mask, int index) {
    char buffer[600];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof(buffer), mask.c_str(), index);
#pragma GCC diagnostic pop
    return buffer;
}

// Returns 0 when the call throws nothing, so a mask that is wrongly accepted shows up as a
// mismatch with the expected code. Exceptions of other types pass through and fail the test.
int errorCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const cv::Exception& e) {
        return e.code;
    }
    return 0;
}

}  // namespace

TEST(FrameMasks, NamesAsSnprintfPrintsThem) {
    const char* const masks[] = {"depth_%05d.png", "intrinsics_ios.yml", "%d", "a%%b_%3d.x", "%-6d|", "%+d",
                                 "% 07d", "%-+05d", "100%%", "%0d_", "x_%05d.png.user_mask.png"};
    const int indices[] = {0, 7, 123456, INT_MAX};
    for (const char* mask : masks) {
        for (int index : indices) {
            EXPECT_EQ(getFilenameFromMask(mask, static_cast<size_t>(index), "folder"), "folder/" + printed(mask, index))
                << mask << " " << index;
        }
    }
    // The width is a minimum: 100000 has six digits and is printed whole under "%05d".
    EXPECT_EQ(getFilenameFromMask("depth_%05d.png", 100000, "/c"), "/c/depth_100000.png");
    // The separator is added without looking at the end of the folder, hence the double slash.
    EXPECT_EQ(getFilenameFromMask("depth_%05d.png", 3, "/c/"), "/c//depth_00003.png");
}

TEST(FrameMasks, RefusesWhatPrintfWouldMisreadOrCut) {
    // Both arguments are empty here, and the mask's message is expected, so the mask has to be
    // checked before the folder.
    EXPECT_CV_ASSERT(getFilenameFromMask("", 0, ""), "!filenamesMask.empty()");
    EXPECT_CV_ASSERT(getFilenameFromMask("a_%05d", 0, ""), "!path.empty()");
    // Anything but one "%d" with flags and width would read a missing or wrong argument.
    const char* const refused[] = {"%s", "%05d_%05d", "%ld", "%.3d", "%x", "%i", "%n", "%", "a%", "%5",
                                   "%*d", "%1000d", "%05d%s", "%#d"};
    for (const char* mask : refused) {
        EXPECT_EQ(errorCode([&] { getFilenameFromMask(mask, 1, "f"); }), cv::Error::StsBadArg) << mask;
        // The stand-alone mask check must refuse the same masks, without needing an index or a
        // folder.
        EXPECT_EQ(errorCode([&] { checkFrameMask(mask); }), cv::Error::StsBadArg) << mask;
    }
    // Neither cut at the buffer nor printed negative.
    EXPECT_EQ(errorCode([&] { getFilenameFromMask(std::string(512, 'n'), 0, "f"); }), cv::Error::StsOutOfRange);
    // The limit counts the printed name without its folder: 511 bytes plus "f/" make 513.
    EXPECT_EQ(getFilenameFromMask(std::string(511, 'n'), 0, "f").size(), 513u) << "511 bytes fit";
    // A width of 600 passes as a mask, unlike "%1000d" above, and fails only on the length of what
    // it prints.
    EXPECT_EQ(errorCode([&] { getFilenameFromMask("%600d", 0, "f"); }), cv::Error::StsOutOfRange);
    EXPECT_EQ(errorCode([&] { getFilenameFromMask("p_%05d", size_t(INT_MAX) + 1, "f"); }), cv::Error::StsOutOfRange);
}

TEST(FrameMasks, ScanReadsNumbersAsSscanfDoes) {
    struct Case {
        const char* name;
        const char* mask;
    };
    // In scanning, a width is a maximum that includes the sign: "pose_123456.xml" gives 12345 and
    // "pose_-0012.xml" gives -12. Text after the number need not match, so the ".bak" name is read
    // too, and a space in the mask matches any run of blanks, even none.
    const Case cases[] = {{"pose_00003.xml", "pose_%05d.xml"},     {"pose_00003.xml.bak", "pose_%05d.xml"},
                          {"pose_123456.xml", "pose_%05d.xml"},    {"pose_12.xml", "pose_%05d.xml"},
                          {"pose_-0012.xml", "pose_%05d.xml"},     {"pose_x.xml", "pose_%05d.xml"},
                          {"notes.txt", "pose_%05d.xml"},          {"pose_", "pose_%05d.xml"},
                          {"ios_image_00009.jpg", "ios_image_%05d.jpg"}, {"a%b_42", "a%%b_%d"},
                          {"a  7", "a %d"},                        {"a7", "a %d"},
                          {"intrinsics_ios.yml", "intrinsics_ios.yml"}, {"+15", "%d"}};
    for (const Case& c : cases) {
        int expected = -1, scanned = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Comparing with 1 treats a mismatch (0) and input that ends before the number (EOF) alike
        // as nothing read.
        const bool sscanfRead = std::sscanf(c.name, c.mask, &expected) == 1;
#pragma GCC diagnostic pop
        EXPECT_EQ(scanFrameNumber(c.name, c.mask, scanned), sscanfRead) << c.name << " " << c.mask;
        if (sscanfRead) {
            EXPECT_EQ(scanned, expected) << c.name;
        }
    }
    // sscanf converts nothing under printf's flags "-", "+" and " "; the scan reads back what
    // such a mask printed.
    for (const char* mask : {"p_%+05d.x", "p_% 5d.x", "p_%-6d|"}) {
        for (int index : {0, 7, 1234}) {
            int back = -1;
            // substr(2) drops the "f/" prefix, since the scan works on bare names; index 7 under
            // "p_%+05d.x" leaves "p_+0007.x".
            const std::string name = getFilenameFromMask(mask, static_cast<size_t>(index), "f").substr(2);
            EXPECT_TRUE(scanFrameNumber(name, mask, back)) << name;
            EXPECT_EQ(back, index) << name;
        }
    }
    int number = 0;
    EXPECT_FALSE(scanFrameNumber("pose_99999999999.xml", "pose_%d.xml", number)) << "beyond int: refused";
    EXPECT_FALSE(scanFrameNumber("pose_1.xml", "pose_%s", number)) << "invalid mask";
}

TEST(ImporterParams, DefaultNamesInMemberOrder) {
    const TODBaseImporterParams p;
    const std::vector<std::string> names = {p.bgrCameraFilename,       p.depthCameraFilename,
                                            p.extrinsicsFilename,      p.bgrImageFilenamesMask,
                                            p.depthFilenamesMask,      p.maskObjectFilenamesMask,
                                            p.maskSupportPlaneFilenamesMask, p.normalsFilenamesMask,
                                            p.poseFilenamesMask,       p.planeFilename,
                                            p.faceFilename,            p.clientInfoFilename,
                                            p.bundleInfoFilename};
    EXPECT_EQ(names, (std::vector<std::string>{"intrinsics_ios.yml", "intrinsics_depth.yml",
                                                "extrinsics_depth2bgr.yml", "bgr_image_%05d.jpg", "depth_%05d.png",
                                                "mask_object_%05d.png", "mask_support_plane_%05d.png",
                                                "normals_%05d.xml.gz", "pose_%05d.xml", "planeCoeffs.yml",
                                                "face_00000.yml", "client_info.json", "bundle_info.json"}));
}
