/*
 * Exports whole captures to a folder and imports them again, to check that both sides agree on
 * file names, units, channel order and frame order. Capture builds the frames in memory and
 * exports them, and Imported holds what one import call returns. Null arguments select which parts
 * a call handles, so later tests can look at single parts, such as the face or the extrinsics. The
 * rest pins failures: an import keeps the frames it could load before it raises, and an export
 * with mismatched lists creates nothing.
 */
#include "capture/import/whole_capture.h"

#include "foundation/file_system.h"
#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <limits>

#include <sys/stat.h>

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The principal point (4, 3) is the centre of the 8 by 6 image. Only the focal length varies,
// which lets a test tell one camera from another.
PinholeCamera camera(double f) {
    const cv::Mat K = (cv::Mat_<double>(3, 3) << f, 0, 4, 0, f, 3, 0, 0, 1);
    return PinholeCamera(K, cv::Mat(), PoseRT(), cv::Size(8, 6));
}

// The angle sets both the rotation about x and the y translation, so one number gives a distinct
// pose.
PoseRT pose(double angle) {
    PoseRT p;
    p.setRvec(angle, 0, 0);
    p.setTvec(0, angle, 1);
    return p;
}

// Frames of one flat colour each, so that JPEG keeps them within a level or two.
struct Capture {
    std::vector<cv::Mat> rgba, depths, masksObject, masksPlane;
    std::vector<Pose> poses;
    // Frames differ in blue (50 + i), in the plane mask value (i) and in the pose angle, so a
    // swapped frame can be traced. One depth pixel is NaN, to follow a missing measurement through
    // the files.
    explicit Capture(int frames) {
        for (int i = 0; i < frames; ++i) {
            rgba.emplace_back(6, 8, CV_8UC4, cv::Scalar(200, 100, 50 + i, 255));  // R, G, B, A
            // Created inside the loop so that each frame owns its pixels; pushing the same cv::Mat
            // repeatedly would make the frames share them.
            cv::Mat depth(6, 8, CV_32FC1, cv::Scalar(1.25f));
            depth.at<float>(0, 0) = kNaN;
            depths.push_back(depth);
            masksObject.emplace_back(6, 8, CV_8UC1, cv::Scalar(255));
            masksPlane.emplace_back(6, 8, CV_8UC1, cv::Scalar(i));
            // Starts at 0.1 and not 0, so that no frame has the identity rotation.
            poses.emplace_back(pose(0.1 * (i + 1)));
        }
    }
    void exportTo(const std::string& folder, std::vector<int>* indices, const cv::Vec4f* plane = nullptr,
                  const cv::Rect* face = nullptr) const {
        // Different focal lengths reveal a mix-up of the two cameras on the way through the files.
        const PinholeCamera bgr = camera(500), depth = camera(300);
        const PoseRT extrinsics = pose(0.05);
        exportDataset(folder, &bgr, &depth, &extrinsics, &rgba, &depths, &masksObject, &masksPlane, &poses, plane,
                      indices, face);
    }
};

struct Imported {
    // Both cameras start with focal length 1, a value no export here uses, so one that was not
    // read would stand out.
    PinholeCamera bgrCamera = camera(1), depthCamera = camera(1);
    PoseRT extrinsics;
    std::vector<cv::Mat> images, depths, masksObject, masksPlane, normals;
    std::vector<Pose> poses;
    cv::Vec4f plane;
    std::vector<int> indices;
    cv::Rect face;
    // Requests the frames, both cameras, the plane, the list and the face in one call. Calling it
    // again on the same object must replace the earlier results.
    void from(const std::string& folder) {
        importDataset(folder, &bgrCamera, &depthCamera, &extrinsics, &images, &depths, &masksObject, &masksPlane,
                      &poses, &plane, &indices, nullptr, &face);
    }
};

}  // namespace

using WholeCapture = TempDirTest;

TEST_F(WholeCapture, ExportThenImportGivesTheCaptureBack) {
    const Capture capture(2);
    // Numbers other than 0 and 1 show that files are named after the list and not after the
    // position in the vectors: element 0 becomes frame 7.
    std::vector<int> indices = {7, 9};
    const cv::Vec4f plane(0, 1, 0, -0.5f);
    const cv::Rect face(10, 20, 30, 40);
    const std::string folder = tmp.file("out/capture");  // parents created
    capture.exportTo(folder, &indices, &plane, &face);
    // The list is written with one number per line, in the order given.
    EXPECT_EQ(TempDir::read(folder + "/testImages.txt"), "7\n9\n");
    for (const char* name : {"bgr_image_00007.jpg", "depth_00009.png", "mask_object_00007.png",
                             "mask_support_plane_00009.png", "pose_00007.xml", "intrinsics_ios.yml",
                             "intrinsics_depth.yml", "extrinsics_depth2bgr.yml", "planeCoeffs.yml", "face_00000.yml"}) {
        EXPECT_TRUE(doesFileExist(folder + "/" + std::string(name))) << name;
    }
    // Reads the stored file directly, so that an error made equally by the exporter and the
    // importer cannot cancel out. 1.25 metres must be stored as 1250.
    const cv::Mat millimetres = cv::imread(folder + "/depth_00007.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(millimetres.type(), CV_16UC1);
    EXPECT_EQ(millimetres.at<uint16_t>(0, 0), 0) << "NaN is written as 0";
    EXPECT_EQ(millimetres.at<uint16_t>(1, 1), 1250);

    Imported in;
    in.from(folder);
    EXPECT_EQ(in.indices, indices);
    ASSERT_EQ(in.images.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(in.images[i].type(), CV_8UC3);
        // Colours went out as red, green, blue, alpha (200, 100, 50 + i, 255) and come back as
        // blue, green, red. The alpha is gone, as the files are JPEG, and that format also
        // explains the tolerance of 2.
        const cv::Vec3b bgr = in.images[i].at<cv::Vec3b>(3, 3);
        EXPECT_NEAR(bgr[0], 50 + int(i), 2);
        EXPECT_NEAR(bgr[1], 100, 2);
        EXPECT_NEAR(bgr[2], 200, 2);
        EXPECT_TRUE(std::isnan(in.depths[i].at<float>(0, 0)));
        EXPECT_FLOAT_EQ(in.depths[i].at<float>(5, 7), 1.25f);
        // Masks are PNG files, which lose nothing, so not a single pixel may differ.
        EXPECT_EQ(cv::norm(in.masksObject[i], capture.masksObject[i], cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(in.masksPlane[i], capture.masksPlane[i], cv::NORM_INF), 0);
        EXPECT_LT(cv::norm(in.poses[i].rigidPoses[0].rvec, capture.poses[i].rigidPoses[0].rvec), 1e-12);
    }
    EXPECT_EQ(in.plane, plane);
    EXPECT_EQ(in.face, face);
    EXPECT_EQ(in.bgrCamera.cameraMatrix.at<double>(0, 0), 500);
    EXPECT_EQ(in.depthCamera.cameraMatrix.at<double>(0, 0), 300);
    EXPECT_LT(cv::norm(in.extrinsics.rvec, pose(0.05).rvec), 1e-12);

    // The frame list's order decides the elements.
    tmp.write("out/capture/testImages.txt", "9 7\n");
    in.from(folder);
    EXPECT_EQ(in.indices, (std::vector<int>{9, 7}));
    EXPECT_NEAR(in.images[0].at<cv::Vec3b>(3, 3)[0], 51, 2);
}

TEST_F(WholeCapture, EverySixteenBitDepthSurvivesTheRoundTrip) {
    cv::Mat all(256, 256, CV_16UC1);
    // One pixel for each 16-bit value, 256 x 256 = 65536 in all. The value 1250 lands in row 4,
    // column 226, as 4 x 256 + 226 = 1250.
    for (int v = 0; v < 65536; ++v) all.at<uint16_t>(v / 256, v % 256) = static_cast<uint16_t>(v);
    tmp.write("in/testImages.txt", "0\n");
    ASSERT_TRUE(cv::imwrite(tmp.file("in/depth_00000.png"), all));
    std::vector<cv::Mat> depths;
    importDataset(tmp.file("in"), nullptr, nullptr, nullptr, nullptr, &depths, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr);
    // Import divides millimetres down to float metres and export has to round back to the same
    // integer. Cutting off instead could lose one wherever the float falls just below. Without a
    // frame list the single frame is written as number 0.
    exportDataset(tmp.file("out"), nullptr, nullptr, nullptr, nullptr, &depths, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr);
    const cv::Mat back = cv::imread(tmp.file("out/depth_00000.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_16UC1);
    // The infinity norm is the largest difference of any pixel, so 0 means that the images are
    // identical. The value 0 is included: it turns into NaN and back into 0.
    EXPECT_EQ(cv::norm(back, all, cv::NORM_INF), 0);
}

TEST_F(WholeCapture, FailedFramesFailTheCallAfterTheOthersLoaded) {
    const Capture capture(5);
    // With no list given, the five frames are numbered 0 to 4.
    capture.exportTo(tmp.path(), nullptr);
    std::remove(tmp.file("bgr_image_00002.jpg").c_str());
    std::remove(tmp.file("pose_00004.xml").c_str());  // a failed check, not an OpenCV error
    Imported in;
    // Frames 2 and 4 fail, so three successes stand against five listed frames. The assertion
    // comes after the loading, which is why the vectors below are already filled.
    EXPECT_CV_ASSERT(in.from(tmp.path()), "countNonZero(Mat(isImportSuccessful)) == testIndices.size()");
    // The vectors have a place for each listed frame, so a failed one leaves an empty element and
    // does not shift those after it.
    ASSERT_EQ(in.images.size(), 5u);
    EXPECT_FALSE(in.images[1].empty());
    EXPECT_TRUE(in.images[2].empty());
    EXPECT_FALSE(in.images[3].empty());
    // Only the pose of frame 4 is missing, and its depth had been read by then.
    EXPECT_FALSE(in.depths[4].empty()) << "the frame's reads before the failure stay";

    // No frame list and no pose files: nothing to load.
    TempDir empty;
    EXPECT_CV_ASSERT(importDataset(empty.path(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &in.indices, nullptr, nullptr),
                     "!testIndices.empty()");
    EXPECT_CV_ASSERT(importDataset("", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                     "!datasetFolder.empty()");
}

TEST_F(WholeCapture, CameraAndFaceAloneReadNoFrames) {
    // The folder gets no frame list and no pose files. Asking for frames would fail there, but
    // camera and face can be read without them.
    camera(420).write(tmp.file("intrinsics_ios.yml"));
    PinholeCamera bgr = camera(1);
    cv::Rect face(1, 1, 1, 1);
    struct Case {
        const char* body;
        cv::Rect face;
    };
    // The rectangle is accepted under either key, and a list of three gives the zero rectangle.
    const Case cases[] = {{"face: [1, 2, 3, 4]", {1, 2, 3, 4}},
                          {"value: [5, 6, 7, 8]", {5, 6, 7, 8}},  // as the cached dataset writes it
                          {"face: [1, 2, 3]", {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        tmp.write("face_00000.yml", std::string("%YAML:1.0\n---\n") + c.body + "\n");
        importDataset(tmp.path(), &bgr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, &face);
        EXPECT_EQ(face, c.face) << c.body;
    }
    EXPECT_EQ(bgr.cameraMatrix.at<double>(0, 0), 420);
    std::remove(tmp.file("face_00000.yml").c_str());
    LogCapture log;
    // The face still holds the zeros of the last case. A missing file is logged and does not raise
    // an error.
    importDataset(tmp.path(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, &face);
    EXPECT_EQ(face, cv::Rect(0, 0, 0, 0)) << "left as it was";
    EXPECT_TRUE(log.contains("Cannot open the file " + tmp.file("face_00000.yml"), google::GLOG_ERROR));
}

TEST_F(WholeCapture, ExportRefusesWhatItCannotWrite) {
    const Capture capture(3);
    // One more depth map than there are images: 4 against 3.
    const std::vector<cv::Mat> fourDepths(4, capture.depths[0]);
    EXPECT_CV_ASSERT(exportDataset(tmp.file("a"), nullptr, nullptr, nullptr, &capture.rgba, &fourDepths, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                     "framesCount == 0 || framesCount == depths->size()");
    // List lengths are compared before the folder is created, so a refused export leaves no trace
    // on disk.
    EXPECT_FALSE(doesFileExist(tmp.file("a"))) << "nothing written";
    std::vector<int> twoIndices = {1, 2};
    EXPECT_CV_ASSERT(exportDataset(tmp.file("a"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &capture.poses, nullptr, &twoIndices, nullptr),
                     "framesCount == 0 || framesCount == testIndices->size()");
    // An empty list given before a longer one has no element for the frames the others hold.
    {
        const std::vector<cv::Mat> none;
        const std::vector<Pose> noPoses;
        std::vector<int> threeIndices = {4, 5, 6};
        // The slots stand for images, depths, object masks and plane masks. The fifth round uses
        // the pose list, which has another type and is passed separately.
        const std::vector<cv::Mat>* empty[] = {nullptr, nullptr, nullptr, nullptr};
        for (int which = 0; which < 5; ++which) {
            // Clears the slot of the previous round, so that exactly one list is empty at a time.
            std::fill(std::begin(empty), std::end(empty), nullptr);
            if (which < 4) empty[which] = &none;
            // The check quoted above accepts any length while framesCount is 0. An empty list
            // followed by three indices would pass it, so this mismatch has an error code of its
            // own.
            EXPECT_CV_ERROR(exportDataset(tmp.file("a"), nullptr, nullptr, nullptr, empty[0], empty[1], empty[2],
                                          empty[3], which == 4 ? &noPoses : nullptr, nullptr, &threeIndices, nullptr),
                            cv::Error::StsUnmatchedSizes);
            EXPECT_FALSE(doesFileExist(tmp.file("a"))) << "list " << which;
        }
    }

    const PoseRT extrinsics;
    // A lone extrinsics pose is a valid export: the folder is created for it, and no frame count
    // is needed.
    exportDataset(tmp.file("b"), nullptr, nullptr, &extrinsics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr);
    EXPECT_TRUE(doesFileExist(tmp.file("b/extrinsics_depth2bgr.yml")));
    EXPECT_FALSE(doesFileExist(tmp.file("b/testImages.txt"))) << "no frames, no list";

    // Two channels are neither the four used by the other images here nor the three named in the
    // check.
    const std::vector<cv::Mat> twoChannels(1, cv::Mat(2, 2, CV_8UC2));
    EXPECT_CV_ASSERT(exportDataset(tmp.file("c"), nullptr, nullptr, nullptr, &twoChannels, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                     "(*rgbaImages)[i].channels() == 3");

    // A file the encoder or the storage cannot write fails the call.
    makeDirectoryWithParents(tmp.file("d/bgr_image_00000.jpg"));
    EXPECT_CV_ERROR(exportDataset(tmp.file("d"), nullptr, nullptr, nullptr, &capture.rgba, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
                    cv::Error::StsError);
    // The frame list is not written once a frame has failed, so the folder does not list frames
    // that it lacks.
    EXPECT_FALSE(doesFileExist(tmp.file("d/testImages.txt")));
    // The same obstacle for the two files written through the storage; each is exported alone, so
    // that its own error is the one seen.
    makeDirectoryWithParents(tmp.file("d/planeCoeffs.yml"));
    makeDirectoryWithParents(tmp.file("d/face_00000.yml"));
    const cv::Vec4f plane(1, 2, 3, 4);
    const cv::Rect face(1, 2, 3, 4);
    EXPECT_CV_ERROR(exportDataset(tmp.file("d"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &plane, nullptr, nullptr),
                    cv::Error::StsError);
    EXPECT_CV_ERROR(exportDataset(tmp.file("d"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &face),
                    cv::Error::StsError);
    // A FIFO in the folder would make a writer wait for a reader: every file is refused.
    {
        // One frame is enough, as the names below use number 00000 only.
        const std::vector<Pose> onePose(1, capture.poses[0]);
        const std::vector<cv::Mat> oneImage(1, capture.rgba[0]), oneMask(1, capture.masksObject[0]);
        const PinholeCamera bgr = camera(500);
        // Each round blocks one name in a fresh folder and exports the same set of parts, so the
        // error must come from that file. Nobody reads the FIFO, so a plain open for writing would
        // hang the test.
        for (const char* name : {"bgr_image_00000.jpg", "mask_object_00000.png", "pose_00000.xml", "planeCoeffs.yml",
                                 "face_00000.yml", "intrinsics_ios.yml", "extrinsics_depth2bgr.yml"}) {
            TempDir folder;
            ASSERT_EQ(mkfifo(folder.file(name).c_str(), 0600), 0);
            EXPECT_CV_ERROR(exportDataset(folder.path(), &bgr, nullptr, &extrinsics, &oneImage, nullptr, &oneMask,
                                          nullptr, &onePose, &plane, nullptr, &face),
                            cv::Error::StsError);
        }
    }
    // A folder that cannot be made: a failed check naming it.
    tmp.write("file", "x");
    EXPECT_CHECK_FAILURE(exportDataset(tmp.file("file/sub"), nullptr, nullptr, &extrinsics, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr),
                         tmp.file("file"));
}
