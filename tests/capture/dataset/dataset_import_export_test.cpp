/*
 * Writes a complete capture folder, opens it as a cached dataset and checks what bulk import and
 * export make of it. Import is compared with the values the capture was built from, while export
 * is checked by opening the exported folder as a second dataset and comparing field by field.
 * Field masks select what is transferred, and the tests also cover what is logged when a requested
 * field has no counterpart or a file cannot be written. Exports change the process-wide glog level
 * while they write, so the last test checks that it comes back after a failure and after
 * overlapping exports.
 */
#include "capture/dataset/cached_dataset.h"

#include "dataset_fixture.h"
#include "foundation/file_system.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

using namespace dataset_testing;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Callers compare the result as an ordered list, so they depend on the order in which
// listFilesInDirectory returns the names.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    listFilesInDirectory(folder, names);
    return names;
}

// Order matters: the same faces in another sequence count as different.
bool sameFaces(const std::vector<DetectedFace>& a, const std::vector<DetectedFace>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].rect != b[i].rect || a[i].confidence != b[i].confidence || a[i].orientation != b[i].orientation) {
            return false;
        }
    }
    return true;
}

// Exact comparison, including the order of vertices and faces. Texture coordinates and texture are
// left to the caller, since a JPEG texture needs a tolerance.
bool sameGeometry(const korvilan::Mesh& a, const korvilan::Mesh& b) {
    return a.vertices == b.vertices && a.faces == b.faces;
}

// Field F of frame `frame` from both datasets.
template <typename F>
std::pair<typename F::ValueType, typename F::ValueType> bothValues(CachedDataset& a, CachedDataset& b, size_t frame) {
    // Starting from defaultFieldValue means the template itself asks for no default constructor of
    // the value type.
    typename F::ValueType first = defaultFieldValue<typename F::ValueType>();
    typename F::ValueType second = defaultFieldValue<typename F::ValueType>();
    a.get<F>(frame, first, false);
    b.get<F>(frame, second, false);
    return {first, second};
}

// Every exportable field of two datasets over the same capture: images within JPEG error,
// everything else equal.
void expectSameFields(CachedDataset& a, CachedDataset& b, int frames) {
    using namespace field;
    EXPECT_TRUE(sameCamera(bothValues<BgrCamera>(a, b, 0).first, bothValues<BgrCamera>(a, b, 0).second));
    const auto depthCameras = bothValues<DepthCamera>(a, b, 0);
    EXPECT_TRUE(sameCamera(depthCameras.first, depthCameras.second));
    const auto extrinsics = bothValues<Extrinsics_depth2bgr>(a, b, 0);
    EXPECT_TRUE(samePose(extrinsics.first, extrinsics.second));
    for (int i = 0; i < frames; ++i) {
        const size_t f = static_cast<size_t>(i);
        const auto colour = bothValues<BgrImage>(a, b, f);
        // The exported JPEG has been compressed once more than the source, hence a tolerance. At 3
        // it stays far below the step of 20 between neighbouring frames.
        EXPECT_LE(maxDifference(colour.first, colour.second), 3) << i;
        const auto original = bothValues<OriginalBgrImage>(a, b, f);
        EXPECT_LE(maxDifference(original.first, original.second), 3) << i;
        const auto depth = bothValues<Depth16U>(a, b, f);
        EXPECT_EQ(maxDifference(depth.first, depth.second), 0) << i;
        const auto depth32 = bothValues<Depth32F>(a, b, f);
        // patchNaNs writes in place and copies of a cv::Mat share their pixels, so the clones keep
        // the patch away from any matrix that still shares them.
        cv::Mat first = depth32.first.clone(), second = depth32.second.clone();
        // NaN never equals NaN, so missing depths need a comparable value. Real depths are not
        // negative, so with -1 a pixel missing on one side only still differs by at least 1.
        cv::patchNaNs(first, -1);
        cv::patchNaNs(second, -1);
        EXPECT_EQ(maxDifference(first, second), 0) << i;
        const auto masks = {bothValues<MaskObject_depthCam>(a, b, f), bothValues<MaskSupportPlane_depthCam>(a, b, f),
                            bothValues<MaskObject_bgrCam>(a, b, f), bothValues<MaskVolume_depthCam>(a, b, f),
                            bothValues<MaskNearBottom_depthCam>(a, b, f)};
        for (const auto& mask : masks) EXPECT_EQ(maxDifference(mask.first, mask.second), 0) << i;
        const auto poses = bothValues<Pose_bgrCam2firstBgr>(a, b, f);
        // Guards the [0] below. A failing ASSERT leaves only this helper, so the calling test
        // carries on after it.
        ASSERT_EQ(poses.second.rigidPoses.size(), 1u);
        EXPECT_TRUE(samePose(poses.first.rigidPoses[0], poses.second.rigidPoses[0])) << i;
        EXPECT_EQ(bothValues<PlaneCoeffs_depthCam>(a, b, f).first, bothValues<PlaneCoeffs_depthCam>(a, b, f).second);
        const auto faces = bothValues<AllDetectedFaces>(a, b, f);
        EXPECT_TRUE(sameFaces(faces.first, faces.second)) << i;
    }
    EXPECT_EQ(bothValues<PlaneCoeffs_bgrCam>(a, b, 0).first, bothValues<PlaneCoeffs_bgrCam>(a, b, 0).second);
    EXPECT_EQ(bothValues<BaseFace>(a, b, 0).first, bothValues<BaseFace>(a, b, 0).second);
    EXPECT_EQ(bothValues<OnlineFace>(a, b, 0).first, bothValues<OnlineFace>(a, b, 0).second);
    const auto misc = bothValues<MiscellaneousDataField>(a, b, 0);
    EXPECT_EQ(misc.first.useBaseFace, misc.second.useBaseFace);
    EXPECT_EQ(misc.first.modelHeight, misc.second.modelHeight);
    EXPECT_EQ(misc.first.colorTemperatureScale, misc.second.colorTemperatureScale);
    const auto highRes = bothValues<HighResolutionMesh>(a, b, 0);
    EXPECT_TRUE(sameGeometry(highRes.first, highRes.second));
    const auto textured = bothValues<TexturedMesh>(a, b, 0);
    EXPECT_TRUE(sameGeometry(textured.first, textured.second));
    EXPECT_EQ(textured.first.parametrization.uvMapping, textured.second.parametrization.uvMapping);
    // The texture is stored as a JPEG, so it gets the same tolerance as the colour images.
    EXPECT_LE(maxDifference(textured.first.parametrization.texture, textured.second.parametrization.texture), 3);
    EXPECT_EQ(bothValues<VolumeSize>(a, b, 0).first, bothValues<VolumeSize>(a, b, 0).second);
    EXPECT_TRUE(samePose(bothValues<Pose_cube2firstDepth>(a, b, 0).first, bothValues<Pose_cube2firstDepth>(a, b, 0).second));
    EXPECT_TRUE(samePose(bothValues<Pose_model2firstBgr>(a, b, 0).first, bothValues<Pose_model2firstBgr>(a, b, 0).second));
}

}  // namespace

using CachedDatasetImportExport = DatasetTest;

TEST_F(CachedDatasetImportExport, ImportFillsTheRequestedMembers) {
    FullCapture{}.writeTo(tmp.path());
    CachedDataset dataset(tmp.path(), 0);
    {
        // The capture lives only in this block, so the check that nothing was reported covers this
        // one import and not the failing ones below.
        LogCapture log;
        Dataset all;
        // With all 32 bits set the request means everything there is, and bits without a field are
        // not reported. A narrower mask such as 0x1FFFFFF below is held to its bits.
        dataset.importDataset(all, 0xFFFFFFFF, false);
        EXPECT_FALSE(log.contains("not imported"));
        EXPECT_TRUE(sameCamera(all.bgrCamera, camera(500)));
        EXPECT_TRUE(sameCamera(all.depthCamera, camera(300)));
        EXPECT_TRUE(samePose(all.extrinsics_depth2bgr, pose(0.05)));
        ASSERT_EQ(all.images.size(), 2u);
        ASSERT_EQ(all.depths32F.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            // The colour and the original images both go to `images`. When both are requested the
            // originals are kept: blue is near 10, not 200.
            EXPECT_LE(maxDifference(all.images[i], FullCapture::originalColour(i)), 3) << "the original images win";
            EXPECT_EQ(maxDifference(all.depths16U[i], FullCapture::depth(i)), 0);
            // Stored depths are scaled by 0.001: 1000 becomes 1.0 in frame 0 and 1001 becomes
            // 1.001 in frame 1. Pixel (0, 0) holds the zero that must turn into NaN.
            EXPECT_FLOAT_EQ(all.depths32F[i].at<float>(0, 1), 0.001f * (1000 + i));
            EXPECT_TRUE(std::isnan(all.depths32F[i].at<float>(0, 0)));
            EXPECT_EQ(maxDifference(all.masksObject_depthCam[i], FullCapture::mask(i, 255)), 0);
            EXPECT_EQ(maxDifference(all.masksSupportPlane_depthCam[i], FullCapture::mask(i, 1)), 0);
            EXPECT_EQ(maxDifference(all.masksObject_bgrCam[i], FullCapture::mask(i, 128)), 0);
            EXPECT_TRUE(samePose(all.poses_bgrCam2firstBgr[i].rigidPoses[0], pose(0.1 * (i + 1))));
            EXPECT_TRUE(sameFaces(all.allDetectedFaces[i], FullCapture::faces(i)));
        }
        EXPECT_EQ(all.planeCoeffs_bgrCam, cv::Vec4f(0, 0, 1, -1));
        EXPECT_EQ(all.baseFace, cv::Rect(10, 20, 30, 40));
        EXPECT_TRUE(all.miscellaneousData.useBaseFace);
        EXPECT_EQ(all.miscellaneousData.modelHeight, 1.5f);
        EXPECT_EQ(all.miscellaneousData.colorTemperatureScale, 0.75f);
    }
    // The log gives both masks in decimal. 188414 is 0x2DFFE, which is bits 1 to 12, 14, 15 and
    // 17; the other bits of 0x1FFFFFF have nothing to import into. Bit 0 alone imports nothing at
    // all.
    const struct {
        unsigned int mask;
        bool useSubset;
        const char* requested;
        const char* imported;
    } partial[] = {{0x1, false, "requested: 1", " imported: 0"},
                   {0x1FFFFFF, true, "requested: 33554431", " imported: 188414"}};
    for (const auto& p : partial) {
        LogCapture log;
        Dataset record;
        dataset.importDataset(record, p.mask, p.useSubset);
        EXPECT_TRUE(log.contains("some requested fields were not imported", google::GLOG_ERROR)) << p.mask;
        EXPECT_TRUE(log.contains(p.requested, google::GLOG_ERROR)) << log.text();
        EXPECT_TRUE(log.contains(p.imported, google::GLOG_ERROR)) << log.text();
        // No subset was set, so asking for the subset in the second case still yields both frames.
        EXPECT_EQ(record.images.size(), p.mask == 1 ? 0u : 2u);
    }
    Dataset colour;
    // Requested without the originals, the same member receives the other colour images.
    dataset.importDataset(colour, field::BgrImage::bit, false);
    ASSERT_EQ(colour.images.size(), 2u);
    EXPECT_LE(maxDifference(colour.images[1], FullCapture::colour(1)), 3);
}

TEST_F(CachedDatasetImportExport, ExportOfEveryFieldReadsBackTheSame) {
    FullCapture capture;
    // Starting from byte-pair files makes the export convert the depth, not just reproduce the
    // file it read.
    capture.bytePairDepth = true;
    capture.writeTo(tmp.path());
    CachedDataset source(tmp.path(), 0);
    TempDir out;
    {
        LogCapture log;
        source.exportDataset(0xFFFFFFFF, false, out.path());
        EXPECT_FALSE(log.contains("not exported"));
        EXPECT_FALSE(log.contains("could not be written"));
    }
    // The folder must hold the same file names as the source, with nothing missing and nothing
    // extra.
    EXPECT_EQ(filesIn(out.path()), filesIn(tmp.path()));
    EXPECT_EQ(TempDir::read(out.file("testImages.txt")), "0\n1\n");
    EXPECT_EQ(cv::imread(out.file("depth_00000.png"), cv::IMREAD_UNCHANGED).type(), CV_16UC1)
        << "a byte-pair depth file becomes a 16-bit image";
    CachedDataset copy(out.path(), 0);
    expectSameFields(source, copy, 2);

    // Into the capture folder itself, subset list included.
    source.setDatasetSubsetIndices({1}, false);
    // An empty target means the capture folder, so the files being replaced are the ones the
    // dataset reads from. The frame list shrinks to the subset {1} even though the subset flag is
    // false.
    source.exportDataset(0xFFFFFFFF, false, "");
    EXPECT_EQ(TempDir::read(tmp.file("testImages.txt")), "1\n");
    // This file held byte pairs until now, so a 16-bit type proves that it was rewritten.
    EXPECT_EQ(cv::imread(tmp.file("depth_00001.png"), cv::IMREAD_UNCHANGED).type(), CV_16UC1);
}

TEST_F(CachedDatasetImportExport, ExportWritesOnlyTheRequestedFieldsAndFrames) {
    FullCapture capture;
    capture.frames = 3;
    capture.writeTo(tmp.path());
    CachedDataset dataset(tmp.path(), 0);
    TempDir out;
    {
        LogCapture log;
        // Bit 1 is the colour camera and bit 0 has nothing to export, which triggers the error.
        // The logged 2 is the mask of exported fields, not a count. The folder did not exist
        // before, and no frame list is written for a camera alone.
        dataset.exportDataset(0x2 | 0x1, false, out.file("camera"));
        EXPECT_EQ(filesIn(out.file("camera")), std::vector<std::string>{"intrinsics_ios.yml"});
        EXPECT_TRUE(log.contains("some requested fields were not exported", google::GLOG_ERROR));
        EXPECT_TRUE(log.contains(" exported: 2", google::GLOG_ERROR));
    }
    // The order 2, 0 is deliberate: the frame list must keep it, while the directory listing shows
    // the files by name. Frame 1 must not appear in either.
    dataset.setDatasetSubsetIndices({2, 0}, false);
    dataset.exportDataset(field::BgrImage::bit, true, out.file("colour"));
    EXPECT_EQ(filesIn(out.file("colour")),
              (std::vector<std::string>{"bgr_image_00000.jpg", "bgr_image_00002.jpg", "testImages.txt"}));
    EXPECT_EQ(TempDir::read(out.file("colour/testImages.txt")), "2\n0\n");
    // Export creates the last folder of the path but not its parents, so a missing "no" makes it
    // fail, and the next check confirms that nothing was left behind.
    EXPECT_CHECK_FAILURE(dataset.exportDataset(0x2, false, out.file("no/such")), "status == 0");
    EXPECT_FALSE(doesFileExist(out.file("no")));
}

TEST_F(CachedDatasetImportExport, ExportReportsLoadedValuesThatCouldNotBeWritten) {
    FullCapture{}.writeTo(tmp.path());
    // With both files gone the mask field is requested but has no value to write, which is a
    // different case from a loaded value whose file cannot be created.
    std::remove(tmp.file("mask_volume_00000.png").c_str());
    std::remove(tmp.file("mask_volume_00001.png").c_str());
    CachedDataset dataset(tmp.path(), 0);
    TempDir out;
    // Folders where the files would go: nothing can be written under these names.
    for (const char* name : {"bgr_image_00001.jpg", "planeCoeffs.yml", "volume_size.yml", "miscellaneous_data.json"}) {
        makeDirectory(out.file(name));
    }
    using namespace field;
    LogCapture log;
    dataset.exportDataset(BgrImage::bit | PlaneCoeffs_bgrCam::bit | VolumeSize::bit | MaskVolume_depthCam::bit |
                              MiscellaneousDataField::bit,
                          false, out.path());
    // The count is of values, not fields: one of the two colour frames is blocked by a folder. The
    // other is still written, as the last check shows, so one failure does not stop the rest.
    EXPECT_TRUE(log.contains("exportDataset: 1 loaded values of field 4 could not be written", google::GLOG_ERROR))
        << log.text();
    EXPECT_TRUE(log.contains("exportDataset: 1 loaded values of field 12 could not be written"));
    EXPECT_TRUE(log.contains("exportDataset: 1 loaded values of field 20 could not be written"));
    EXPECT_TRUE(log.contains("exportDataset: 1 loaded values of field 17 could not be written"));
    EXPECT_FALSE(log.contains("of field 21")) << "values absent from the capture are skipped quietly";
    // The writer's own message for each file is held back during the export, and the summary lines
    // above take its place.
    EXPECT_FALSE(log.contains("didn't write data to")) << "silenced while writing";
    EXPECT_TRUE(doesFileExist(out.file("bgr_image_00000.jpg")));
}

TEST_F(CachedDatasetImportExport, ExportGivesTheLogLevelBack) {
    FullCapture{}.writeTo(tmp.path());
    const int saved = FLAGS_minloglevel;
    // A level other than glog's default of 0, so that a reset to the default would not pass for a
    // proper restore.
    FLAGS_minloglevel = 1;
    TempDir out;
    {
        CachedDataset dataset(tmp.path(), 0);
        dataset.clear();  // writing now fails: there is no capture folder
        // The export fails partway by a failed CHECK, so the level has to be restored on that path
        // as well as on a normal return.
        EXPECT_CHECK_FAILURE(dataset.exportDataset(0x2, false, out.file("failed")), "no capture folder");
        EXPECT_EQ(FLAGS_minloglevel, 1);
    }
    // Exports that overlap in time: the level comes back once both are done.
    auto exportRepeatedly = [&](const std::string& name) {
        // Each thread has its own dataset and its own target folder, so the log level is what the
        // two exports contend for.
        CachedDataset dataset(tmp.path(), 0);
        // The mask selects bits 1 to 16. Five rounds per thread make it likely that the exports
        // overlap.
        for (int i = 0; i < 5; ++i) dataset.exportDataset(0x1FFFE, false, out.file(name));
    };
    std::thread first(exportRepeatedly, "first"), second(exportRepeatedly, "second");
    first.join();
    second.join();
    // If each export simply saved and restored the level, one starting during another would save
    // the raised value and, finishing last, put that back instead of 1.
    EXPECT_EQ(FLAGS_minloglevel, 1);
    // The flag is global to the process, so without this the later tests would run with level 1.
    FLAGS_minloglevel = saved;
}
