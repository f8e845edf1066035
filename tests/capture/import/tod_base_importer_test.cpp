/*
 * Checks the importer that reads a capture folder one item at a time: frame lists, depth maps,
 * images, masks, normals and poses. The fixture keeps the capture in a subfolder of the temporary
 * folder and builds a new importer for each call, so nothing read earlier can carry over. File
 * names come from a mask and a frame number, and the tests write files under those names before
 * asking for them. They also pin which failures raise an OpenCV error, an assertion or a failed
 * check, and which merely return false.
 */
#include "capture/import/tod_base_importer.h"

#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

using testing_support::LogCapture;
using testing_support::TempDirTest;

namespace {

// The capture sits one level down because the registration mask is looked for beside the capture
// folder, and must still land inside the temporary one.
class Importer : public TempDirTest {
protected:
    std::string capture() const { return tmp.file("capture"); }
    TODBaseImporter importer() const { return TODBaseImporter(capture()); }
    std::string put(const std::string& name, const std::string& bytes) const { return tmp.write("capture/" + name, bytes); }
    // The empty file is written first to create the capture folder, which cv::imwrite would not
    // do; the image then replaces it.
    void putImage(const std::string& name, const cv::Mat& image) const {
        put(name, "");
        ASSERT_TRUE(cv::imwrite(tmp.file("capture/" + name), image));
    }
};

// The rotation is about the y axis only. Together with a translation it makes the order of a
// product matter, which the offset test relies on.
PoseRT makePose(double angle, double x) {
    PoseRT pose;
    pose.setRvec(0, angle, 0);
    pose.setTvec(x, 0.5, -1);
    return pose;
}

// Comparing rotation vectors directly works because the angles here are small; near half a turn
// two different vectors can describe the same rotation.
void expectNear(const PoseRT& a, const PoseRT& b) {
    EXPECT_LT(cv::norm(a.rvec, b.rvec), 1e-9);
    EXPECT_LT(cv::norm(a.tvec, b.tvec), 1e-9);
}

}  // namespace

TEST_F(Importer, FrameListsFromTheListOrTheFileNames) {
    // Only the names count when frames are found from files, so empty ones will do. The gap at 1
    // shows that numbers are taken from the names and not counted up, and notes.txt does not match
    // the mask.
    put("pose_00000.xml", "");
    put("pose_00002.xml", "");
    put("notes.txt", "");
    // The old content must be replaced, not added to.
    std::vector<int> indices = {9};
    {
        LogCapture log;
        importer().importTestIndices(indices, "");
        EXPECT_EQ(indices, (std::vector<int>{0, 2}));
        EXPECT_TRUE(log.contains("using this filename mask to generate indices: pose_%05d.xml"));
    }
    // A mask has to have a place for an integer; "%s" is refused even though it looks like a name
    // in the folder.
    EXPECT_CV_ERROR(importer().importAllTestIndices(indices, "notes.%s"), cv::Error::StsBadArg);
    importer().importAllTestIndices(indices, "pose_%05d.xml");
    EXPECT_EQ(indices, (std::vector<int>{0, 2}));
    struct Case {
        const char* list;
        std::vector<int> indices;
        bool warns;
    };
    // Order and duplicates are kept. A negative number is dropped without a warning and reading
    // goes on, so "-4 5" gives 5. A number too large for an int ends the list like a word does,
    // keeping what came before it.
    const Case cases[] = {{"3 1 3\n", {3, 1, 3}, false},
                          {"", {}, false},
                          {"-4\n5", {5}, false},
                          {"4 abc 5\n", {4}, true},  // a token that is not a number ends the list
                          {"2 99999999999 3", {2}, true},
                          {"7\r\n8\r\n", {7, 8}, false}};
    for (const Case& c : cases) {
        // The pose files for 0 and 2 are still there, so these cases also show that an existing
        // list, even an empty one, wins over the file names.
        put("testImages.txt", c.list);
        LogCapture log;
        importer().importTestIndices(indices, "");
        EXPECT_EQ(indices, c.indices) << c.list;
        EXPECT_EQ(log.contains("ends at a token that is not a frame number", google::GLOG_WARNING), c.warns) << c.list;
    }
}

TEST_F(Importer, DepthMapsInMetres) {
    // The ends of the 16-bit range and one ordinary value: 0 becomes NaN, 1250 becomes 1.25 and
    // 65535 becomes 65.535 metres.
    cv::Mat millimetres = (cv::Mat_<uint16_t>(1, 3) << 0, 1250, 65535);
    putImage("depth_00001.png", millimetres);
    cv::Mat depth;
    importer().importDepth(1, depth);
    ASSERT_EQ(depth.type(), CV_32FC1);
    EXPECT_TRUE(std::isnan(depth.at<float>(0)));
    EXPECT_FLOAT_EQ(depth.at<float>(1), 1.25f);
    EXPECT_FLOAT_EQ(depth.at<float>(2), 65.535f);

    putImage("depth_00002.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(3)));
    EXPECT_CV_ASSERT(importer().importDepth(2, depth),
                     "srcDepth.type() == (((2) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    // For a missing file the member function raises an error, while the static one returns false
    // and leaves the decision to its caller.
    EXPECT_CV_ERROR(importer().importDepth(3, depth), cv::Error::StsError);
    EXPECT_FALSE(TODBaseImporter::importDepth(tmp.file("capture/depth_00003.png"), depth));

    TODBaseImporterParams params;
    // The extension in the mask selects the format: the same call now reads a compressed XML
    // matrix that already holds metres.
    params.depthFilenamesMask = "depth_%05d.xml.gz";
    const TODBaseImporter gz(capture(), params);
    {
        // The scope closes the storage, which finishes the compressed file before it is read.
        cv::FileStorage fs(tmp.file("capture/depth_00004.xml.gz"), cv::FileStorage::WRITE);
        fs << "depth_image" << cv::Mat(2, 3, CV_32FC1, cv::Scalar(0.5));
    }
    gz.importDepth(4, depth);
    // cv::Size is width by height, so 2 rows and 3 columns read as (3, 2).
    EXPECT_EQ(depth.size(), cv::Size(3, 2));
    EXPECT_FLOAT_EQ(depth.at<float>(1, 2), 0.5f);
    EXPECT_FALSE(TODBaseImporter::importDepth(tmp.file("capture/depth_00005.xml.gz"), depth));
    {
        // Depth in XML must already be 32-bit float; 16-bit values are refused and not converted
        // as they are from PNG.
        cv::FileStorage fs(tmp.file("capture/depth_00006.xml.gz"), cv::FileStorage::WRITE);
        fs << "depth_image" << cv::Mat(2, 3, CV_16UC1, cv::Scalar(5));
    }
    EXPECT_CV_ASSERT(gz.importDepth(6, depth), "depth.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    {
        // The file opens but lacks the depth_image node, so the matrix stays empty and the
        // assertion reports that.
        cv::FileStorage fs(tmp.file("capture/depth_00007.xml.gz"), cv::FileStorage::WRITE);
        fs << "other" << 1;
    }
    EXPECT_CV_ASSERT(gz.importDepth(7, depth), "!depth.empty()");
    // A name too short to hold an extension is refused before the extension is compared; an
    // unsupported extension ends in an assertion of its own.
    EXPECT_CV_ASSERT(TODBaseImporter::importDepth("a.g", depth), "filename.length() > extensionLength");
    EXPECT_CV_ASSERT(TODBaseImporter::importDepth("depth.tif", depth), "false");
}

TEST_F(Importer, ImagesMasksAndNormals) {
    // The alpha channel could not be stored in a JPEG, which is why the mask below asks for PNG.
    putImage("bgr_image_00000.png", cv::Mat(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    // The next two masks are wrong on purpose, one with three channels and one with 16 bits. The
    // two after them are valid.
    putImage("mask_object_00000.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1)));
    putImage("mask_support_plane_00000.png", cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)));
    putImage("mask_support_plane_00001.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(255)));
    // A user mask is named after its image, with the suffix added behind the image's own
    // extension.
    putImage("image_00012.png.user_mask.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(7)));
    TODBaseImporterParams params;
    params.bgrImageFilenamesMask = "bgr_image_%05d.png";
    const TODBaseImporter imp(capture(), params);
    cv::Mat image;
    imp.importBGRImage(0, image);
    EXPECT_EQ(image.type(), CV_8UC4) << "read unchanged, alpha kept";
    EXPECT_CV_ERROR(imp.importBGRImage(1, image), cv::Error::StsBadArg);
    EXPECT_CV_ASSERT(imp.importMask_object(0, image), "mask.channels() == 1");
    EXPECT_CV_ASSERT(imp.importMask_supportPlane(0, image),
                     "mask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    imp.importMask_supportPlane(1, image);
    // All four pixels of the 2 by 2 mask were written as 255.
    EXPECT_EQ(cv::countNonZero(image), 4);
    imp.importUserMask(12, image);
    EXPECT_EQ(image.at<uint8_t>(1, 1), 7);
    EXPECT_CV_ERROR(imp.importUserMask(13, image), cv::Error::StsBadArg);
    EXPECT_CV_ASSERT(imp.importBGRImage(-1, image), "index >= 0");

    {
        cv::FileStorage fs(tmp.file("capture/normals_00000.xml.gz"), cv::FileStorage::WRITE);
        fs << "normals" << cv::Mat(2, 2, CV_32FC3, cv::Scalar(0, 0, 1));
    }
    cv::Mat normals;
    imp.importNormals(0, normals);
    EXPECT_EQ(normals.type(), CV_32FC3);
    EXPECT_CV_ERROR(imp.importNormals(1, normals), cv::Error::StsBadArg);

    // The registration mask lives beside the capture folder.
    ASSERT_TRUE(cv::imwrite(tmp.file("registrationMask.png"), cv::Mat(3, 2, CV_8UC3, cv::Scalar(9, 9, 9))));
    cv::Mat registration;
    imp.importRegistrationMask(registration);
    // Three channels were written and one comes back: this mask is reduced to grey, not refused
    // like an object mask.
    EXPECT_EQ(registration.type(), CV_8UC1);
    EXPECT_EQ(registration.size(), cv::Size(2, 3));
    // With the temporary folder itself as the capture, the mask is looked for one level higher,
    // where there is none.
    EXPECT_CV_ASSERT(TODBaseImporter(tmp.path()).importRegistrationMask(registration), "!registrationMask.empty()");
    EXPECT_CV_ASSERT(TODBaseImporter().importBGRImage(0, image), "!path.empty()");
}

TEST_F(Importer, PosesWithTheOffset) {
    const PoseRT framePose = makePose(0.3, 1), offset = makePose(-0.2, 2);
    put("pose_00005.xml", "");
    Pose(framePose).write(tmp.file("capture/pose_00005.xml"));
    Pose(makePose(0.1, 4)).write(tmp.file("capture/image_00003.png.pose.yaml.kf"));
    Pose pose;
    importer().importGroundTruth(5, pose);  // no offset.xml needed without the offset
    expectNear(pose.rigidPoses[0], framePose);
    // Asking for the offset makes offset.xml necessary, and it has not been written yet.
    EXPECT_CHECK_FAILURE(importer().importGroundTruth(5, pose, true), "cannot open the file ");

    offset.write(tmp.file("capture/offset.xml"));
    PoseRT readOffset;
    importer().importGroundTruth(5, pose, true, &readOffset);
    // The offset multiplies from the right. Swapping the factors would give another pose, as
    // rotation and translation do not commute.
    expectNear(pose.rigidPoses[0], framePose * offset);
    expectNear(pose.getMeanRigidPose(), framePose * offset);
    expectNear(readOffset, offset);
    // The offset can be read without being applied: readOffset is passed, but the pose stays as
    // stored.
    importer().importGroundTruth(5, pose, false, &readOffset);
    expectNear(pose.rigidPoses[0], framePose);
    // The last argument switches to the other file name, the one ending in .pose.yaml.kf.
    importer().importGroundTruth(3, pose, false, nullptr, true);
    expectNear(pose.rigidPoses[0], makePose(0.1, 4));

    // The frame is listed twice, but the map has one entry per number. This call applies the
    // offset without being told to.
    put("testImages.txt", "5 5\n");
    std::map<int, Pose> poses;
    importer().importAllGroundTruth(poses);
    ASSERT_EQ(poses.size(), 1u);
    expectNear(poses.at(5).rigidPoses[0], framePose * offset);
    put("testImages.txt", "5 6\n");
    EXPECT_CHECK_FAILURE(importer().importAllGroundTruth(poses), "pose_00006.xml");

    // importAllData reads only what it is asked for.
    importer().importAllData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<int> list;
    importer().importAllData(nullptr, nullptr, nullptr, nullptr, &list, &readOffset);
    // The list is returned although pose_00006.xml does not exist, because no poses were
    // requested.
    EXPECT_EQ(list, (std::vector<int>{5, 6}));
    PinholeCamera camera(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), PoseRT(), cv::Size(4, 3));
    EXPECT_CV_ERROR(importer().importAllData(nullptr, nullptr, &camera, nullptr, nullptr, nullptr), cv::Error::StsBadArg);
}
