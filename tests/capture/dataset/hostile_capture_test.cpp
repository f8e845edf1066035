// Capture folders that try to hang, exhaust or mislead the cached dataset.
#include "capture/dataset/cached_dataset.h"

#include "dataset_fixture.h"
#include "foundation/storage_nesting.h"
#include "capture/dataset/deep_storage.h"
#include "foundation/resources/resource_image.h"
#include "support/hostile_images.h"
#include "support/log_capture.h"
#include "support/memory_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

using namespace dataset_testing;
using testing::HasSubstr;

namespace {

// Runs `call` on its own thread; when it has not returned after a few seconds, the FIFO is
// opened and closed from both ends so that a reader or writer blocked on it wakes, and the call
// counts as hung.
std::string textWithin(const std::string& fifo, const std::function<void()>& call) {
    std::future<std::string> done = std::async(std::launch::async, [&] { return thrownText(call); });
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return done.get();
    for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i) {
        for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            const int fd = open(fifo.c_str(), flags);
            if (fd >= 0) close(fd);
        }
    }
    done.wait();
    return "<hung>";
}

}  // namespace

using HostileCaptures = DatasetTest;

// A FIFO in place of a field's file is no file to read: the reader would wait for a writer.
TEST_F(HostileCaptures, SpecialFilesAreRefusedNotWaitedOn) {
    CachedDataset dataset(tmp.path(), 1);
    cv::Mat image;
    PinholeCamera camera = defaultFieldValue<PinholeCamera>();
    cv::Vec4f plane;
    korvilan::Mesh mesh;
    Pose pose{PoseRT()};
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"depth_00000.png", [&] { dataset.get<field::Depth16U>(0, image, false); }},
        {"bgr_image_00000.jpg", [&] { dataset.get<field::BgrImage>(0, image, false); }},
        {"intrinsics_ios.yml", [&] { dataset.get<field::BgrCamera>(camera); }},
        {"planeCoeffs.yml", [&] { dataset.get<field::PlaneCoeffs_bgrCam>(plane); }},
        {"pose_00000.xml", [&] { dataset.get<field::Pose_bgrCam2firstBgr>(0, pose, false); }},
        {"highResMesh.ply", [&] { dataset.get<field::HighResolutionMesh>(mesh); }},
        {"model_mesh.ply", [&] { dataset.get<field::TexturedMesh>(mesh); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string fifo = tmp.file(c.first);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_THAT(textWithin(fifo, c.second), HasSubstr("not a regular file"));
    }

    // A link is followed: to a device it is refused, to a regular file it reads.
    ASSERT_EQ(symlink("/dev/zero", tmp.file("mask_object_00000.png").c_str()), 0);
    EXPECT_THAT(thrownText([&] { dataset.get<field::MaskObject_depthCam>(0, image, false); }),
                HasSubstr("not a regular file"));
    cv::imwrite(tmp.file("stored.png"), cv::Mat(6, 8, CV_8UC1, cv::Scalar(3)));
    ASSERT_EQ(symlink("stored.png", tmp.file("mask_support_plane_00000.png").c_str()), 0);
    dataset.get<field::MaskSupportPlane_depthCam>(0, image, false);
    EXPECT_EQ(image.size(), cv::Size(8, 6));
    // A folder in a file's place is not special: the image reader fails on it as on a missing file.
    ASSERT_EQ(mkdir(tmp.file("ios_mask_object_00000.png").c_str(), 0700), 0);
    testing_support::LogCapture log;
    EXPECT_THROW(dataset.get<field::MaskObject_bgrCam>(0, image, false), FieldReadError);
    EXPECT_THAT(log.text(), HasSubstr("cannot read image from " + tmp.file("ios_mask_object_00000.png")));
}

// Image files are held to the library's decoded-pixel limit, read from the header.
TEST_F(HostileCaptures, ImagesBeyondThePixelLimitAreRefused) {
    cv::imwrite(frameFile("depth_%05d.png", 0), cv::Mat(6, 8, CV_16UC1, cv::Scalar(5)));
    cv::imwrite(frameFile("mask_object_%05d.png", 0), cv::Mat(6, 8, CV_8UC1, cv::Scalar(5)));
    CachedDataset dataset(tmp.path(), 1);
    const int64_t standard = korvilan::maxDecodedImagePixels();
    korvilan::setMaxDecodedImagePixels(47);
    cv::Mat image;
    EXPECT_THAT(thrownText([&] { dataset.get<field::Depth16U>(0, image, false); }), HasSubstr("claims 8 x 6 pixels"));
    EXPECT_THAT(thrownText([&] { dataset.get<field::MaskObject_depthCam>(0, image, false); }),
                HasSubstr("claims 8 x 6 pixels"));
    korvilan::setMaxDecodedImagePixels(standard);
    dataset.get<field::Depth16U>(0, image, false);
    EXPECT_EQ(image.size(), cv::Size(8, 6));
}

TEST_F(HostileCaptures, ImageClaimingHugeSizeFailsWithoutAllocating) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tmp.write("depth_00000.png", testing_support::imageClaiming(".png", 30000, 30000));
    EXPECT_EXIT(std::_Exit(testing_support::outcomeUnderLimit(
                    size_t(256) << 20,
                    [&] {
                        CachedDataset dataset(tmp.path(), 1);
                        cv::Mat depth;
                        try {
                            dataset.get<field::Depth16U>(0, depth, false);
                        } catch (const FieldReadError& e) {
                            CHECK(false) << e.what();
                        }
                    },
                    "claims 30000 x 30000 pixels")),
                testing::ExitedWithCode(0), "");
}

// The frame list is read by init; in its place a FIFO is an unreadable list, not a wait.
TEST_F(HostileCaptures, FrameListThatIsNoRegularFileFailsInit) {
    const std::string fifo = tmp.file("testImages.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CachedDataset dataset;
    EXPECT_THAT(textWithin(fifo, [&] { dataset.init(tmp.path(), 0); }), HasSubstr("Cannot open the file " + fifo));
}

// Writing the list into a capture folder that holds a FIFO of its name skips it, as it skips a
// list that cannot be created.
TEST_F(HostileCaptures, FrameListIsNotWrittenIntoAFifo) {
    CachedDataset dataset(tmp.path(), 2);
    const std::string fifo = tmp.file("testImages.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(textWithin(fifo, [&] { dataset.exportDataset(0xFFFFFFFF, false, ""); }), "<nothing thrown>");
}

// OpenCV's storage parsers recurse per level without a limit: 100000 levels in a few hundred
// kilobytes would overflow the stack, in YAML flow or block form or in XML.
TEST_F(HostileCaptures, StoragesNestedBeyondTheLimitAreRefused) {
    const std::string deepFlow = "%YAML:1.0\n---\nvalue: " + std::string(100000, '[') + "\n";
    std::string deepDashes = "%YAML:1.0\n---\nvalue:\n  ";
    for (int i = 0; i < 100000; ++i) deepDashes += "- ";
    std::string deepXml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
    for (int i = 0; i < 100000; ++i) deepXml += "<a>";
    tmp.write("planeCoeffs.yml", deepFlow);
    tmp.write("online_face.yml", deepDashes);
    tmp.write("pose_cube2firstDepth.xml", deepXml);
    CachedDataset dataset(tmp.path(), 1);
    cv::Vec4f plane;
    cv::Rect face;
    PoseRT pose;
    const auto deep = HasSubstr("nested deeper than 1000 levels");
    EXPECT_THAT(thrownText([&] { dataset.get<field::PlaneCoeffs_bgrCam>(plane); }), deep);
    EXPECT_THAT(thrownText([&] { dataset.get<field::OnlineFace>(face); }), deep);
    EXPECT_THAT(thrownText([&] { dataset.get<field::Pose_cube2firstDepth>(pose); }), deep);

    // Files the library writes stay far below the bound.
    FullCapture capture;
    capture.writeTo(tmp.path());
    for (const char* raw : {"intrinsics_ios.yml", "pose_00000.xml", "faces_00000.yml", "planeCoeffs.yml"}) {
        const std::string name = raw;
        const bool xml = name.find(".xml") != std::string::npos;
        EXPECT_LT(storageNestingBound(testing_support::TempDir::read(tmp.file(name)), xml), 50u)
            << name;
    }
}
