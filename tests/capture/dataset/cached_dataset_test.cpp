/*
 * Exercises CachedDataset against small capture folders written to temporary directories. The
 * first tests cover the static registry of field types, the frame count and the subset of frames
 * that operations can be limited to; the later ones follow values as they are loaded from disk,
 * cached, released and written out again. Many of them delete or replace a file after the first
 * read, so that a later result shows whether it came from the cache or from disk. Field names and
 * registry numbers are static members shared by every dataset in the process, so a test that
 * alters them has to restore them. Indices come with a flag: true means a position in the subset,
 * false a global frame number.
 */
#include "capture/dataset/cached_dataset.h"

#include "core/startup.h"
#include "dataset_fixture.h"
#include "foundation/file_system.h"
#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace dataset_testing;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

using Indices = std::vector<size_t>;

// A copy of the static members of one field type, which lets fields of unrelated types sit in one
// array and be compared in a loop.
struct RegistryEntry {
    int registerIndex;
    unsigned int bit;
    int instancesPerFrame;
    std::string mask;
};

// Reads the statics at the moment of the call, so a dataset must have been initialised first;
// before that the index and bit still hold their unregistered values.
template <typename F>
RegistryEntry registryEntry() {
    return {F::registerIndex, F::bit, F::instancesPerFrame, F::filenamesMask};
}

Indices subsetOf(const CachedDataset& dataset) {
    Indices subset;
    dataset.getDatasetSubsetGlobalIndices(subset);
    return subset;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    listFilesInDirectory(folder, names);
    return names;
}

// The images are stored as JPEG, which is lossy, so tests that check pixel values allow a small
// difference from FullCapture::colour.
void writeColourFrames(const std::string& folder, std::initializer_list<int> frames) {
    for (int i : frames) cv::imwrite(getFilenameFromMask("bgr_image_%05d.jpg", i, folder), FullCapture::colour(i));
}

}  // namespace

using CachedDatasets = DatasetTest;

TEST_F(CachedDatasets, StartUpNamesEveryFieldAndInitRegistersThemInBitOrder) {
    // Nothing is read from this dataset; constructing it is what registers the fields.
    const CachedDataset dataset(tmp.path(), 1);
    using namespace field;
    // The position in this array is the expected bit number, so it must stay in registration order
    // and in step with the table below.
    const RegistryEntry actual[] = {registryEntry<Path>(),
                                    registryEntry<BgrCamera>(),
                                    registryEntry<DepthCamera>(),
                                    registryEntry<Extrinsics_depth2bgr>(),
                                    registryEntry<BgrImage>(),
                                    registryEntry<OriginalBgrImage>(),
                                    registryEntry<Depth16U>(),
                                    registryEntry<Depth32F>(),
                                    registryEntry<MaskObject_depthCam>(),
                                    registryEntry<MaskSupportPlane_depthCam>(),
                                    registryEntry<MaskObject_bgrCam>(),
                                    registryEntry<Pose_bgrCam2firstBgr>(),
                                    registryEntry<PlaneCoeffs_bgrCam>(),
                                    registryEntry<PlaneCoeffs_depthCam>(),
                                    registryEntry<BaseFace>(),
                                    registryEntry<AllDetectedFaces>(),
                                    registryEntry<OnlineFace>(),
                                    registryEntry<MiscellaneousDataField>(),
                                    registryEntry<HighResolutionMesh>(),
                                    registryEntry<TexturedMesh>(),
                                    registryEntry<VolumeSize>(),
                                    registryEntry<MaskVolume_depthCam>(),
                                    registryEntry<MaskNearBottom_depthCam>(),
                                    registryEntry<Pose_cube2firstDepth>(),
                                    registryEntry<Pose_model2firstBgr>()};
    // Each pair holds the instances per frame and the file name mask: 0 marks a value kept once
    // for the whole dataset, 1 a value per frame. Both depth fields use the same file name, and
    // the textured mesh joins two names with a colon.
    const std::pair<int, std::string> expected[] = {{0, "path.txt"},
                                                    {0, "intrinsics_ios.yml"},
                                                    {0, "intrinsics_depth.yml"},
                                                    {0, "extrinsics_depth2bgr.yml"},
                                                    {1, "bgr_image_%05d.jpg"},
                                                    {1, "ios_image_%05d.jpg"},
                                                    {1, "depth_%05d.png"},
                                                    {1, "depth_%05d.png"},
                                                    {1, "mask_object_%05d.png"},
                                                    {1, "mask_support_plane_%05d.png"},
                                                    {1, "ios_mask_object_%05d.png"},
                                                    {1, "pose_%05d.xml"},
                                                    {0, "planeCoeffs.yml"},
                                                    {1, "planeCoeffs_%05d.yml"},
                                                    {0, "face_%05d.yml"},
                                                    {1, "faces_%05d.yml"},
                                                    {0, "online_face.yml"},
                                                    {0, "miscellaneous_data.json"},
                                                    {0, "highResMesh.ply"},
                                                    {0, "model_mesh.ply:model_texture.jpg"},
                                                    {0, "volume_size.yml"},
                                                    {1, "mask_volume_%05d.png"},
                                                    {1, "mask_near_bottom_%05d.png"},
                                                    {0, "pose_cube2firstDepth.xml"},
                                                    {0, "pose_model2firstBgr.xml"}};
    for (int bit = 0; bit < 25; ++bit) {
        const RegistryEntry& entry = actual[bit];
        EXPECT_EQ(entry.registerIndex, bit);
        // BgrImage, for instance, sits at index 4 and so must own bit 1 << 4 = 0x10.
        EXPECT_EQ(entry.bit, 1u << bit) << bit;
        EXPECT_EQ(entry.instancesPerFrame, expected[bit].first) << bit;
        EXPECT_EQ(entry.mask, expected[bit].second) << bit;
    }
}

// In a fresh process: the library's start-up, not the test, names the fields (the capture
// library registers its setter itself), and registration waits for the first init.
[[noreturn]] void startUpNamesTheFields() {
    using namespace field;
    // Sampled before any start-up call, to show that the masks do not come from static
    // initialisation.
    const bool untouched = BgrImage::filenamesMask.empty() && TexturedMesh::filenamesMask.empty();
    ensureKorvilanInitialized("cached_dataset_test", "", false);
    const bool named = BgrImage::filenamesMask == "bgr_image_%05d.jpg" &&
                       TexturedMesh::filenamesMask == "model_mesh.ply:model_texture.jpg" &&
                       Pose_model2firstBgr::filenamesMask == "pose_model2firstBgr.xml";
    // Start-up has set the masks by now, but the registry numbers must still hold their initial
    // values.
    const bool unregistered = BgrImage::registerIndex == -1 && BgrImage::bit == 0 && BgrImage::instancesPerFrame == -1;
    // An empty path is enough, because registering the fields does not need a capture folder.
    const CachedDataset dataset("", 1);
    const bool registered = BgrImage::registerIndex == 4 && BgrImage::bit == 0x10 && BgrImage::instancesPerFrame == 1;
    // The exit code is the only result the parent test checks, so all four observations are folded
    // into it.
    std::exit(untouched && named && unregistered && registered ? 0 : 1);
}

TEST(CachedDatasetsDeathTest, StartUpNamesTheFieldsAndTheFirstInitRegistersThem) {
    // The threadsafe style runs the test binary again for the child, which therefore starts with
    // fresh statics. A plain fork would inherit names and registrations left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startUpNamesTheFields(), testing::ExitedWithCode(0), "");
}

TEST_F(CachedDatasets, InitTakesTheFrameCountOrCountsTheFolder) {
    // With an explicit count of 3 the subset starts as frames 0 to 2, and the subset count and the
    // total count agree.
    CachedDataset counted(tmp.path(), 3);
    EXPECT_EQ(subsetOf(counted), (Indices{0, 1, 2}));
    EXPECT_EQ(counted.getFramesCount(true), 3u);
    EXPECT_EQ(counted.getFramesCount(false), 3u);
    counted.release<field::BgrImage>(2, false);  // per-frame rows have three slots
    // Three frames give slots 0 to 2, so global index 3 is the first one refused.
    EXPECT_CHECK_FAILURE(counted.release<field::Pose_bgrCam2firstBgr>(3, false),
                         "globalIndex < fields[T::registerIndex].size()");

    struct Case {
        const char* what;
        std::vector<int> originalImages;
        const char* list;  // testImages.txt, none when null
        Indices subset;
        size_t framesCount;
    };
    // The total is the highest image number plus one, so images 3 and 5 give 6 frames although
    // just two are in the subset. A list file narrows the subset, which comes back in ascending
    // order, but leaves the total at 10. Without images the total is 1 and the subset is empty,
    // and a negative number is ignored.
    const Case cases[] = {
        {"listed frames", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "4\n2\n", {2, 4}, 10},
        {"no list", {3, 5}, nullptr, {3, 5}, 6},
        {"no images", {}, nullptr, {}, 1},
        {"a negative number", {-1, 2}, nullptr, {2}, 3},
    };
    for (const Case& c : cases) {
        TempDir folder;
        // Empty files are enough here, since the frames are counted from file names.
        for (int i : c.originalImages) folder.write(cv::format("ios_image_%05d.jpg", i), "");
        if (c.list) folder.write("testImages.txt", c.list);
        const CachedDataset dataset(folder.path(), 0);
        EXPECT_EQ(subsetOf(dataset), c.subset) << c.what;
        EXPECT_EQ(dataset.getFramesCount(false), c.framesCount) << c.what;
    }
    // No folder is not the root directory: nothing is scanned.
    const CachedDataset unnamed("", 0);
    EXPECT_EQ(subsetOf(unnamed), Indices{});
    EXPECT_EQ(unnamed.getFramesCount(false), 1u);
}

// Growing the dataset must keep the values already loaded, extend the subset by the new frames and
// refuse a count that would overflow.
TEST_F(CachedDatasets, AddFramesExtendsTheRowsAndKeepsCachedValues) {
    writeColourFrames(tmp.path(), {0, 1, 2, 3, 4});
    CachedDataset dataset(tmp.path(), 3);
    cv::Mat first;
    dataset.get<field::BgrImage>(0, first, false);
    // With its file gone, frame 0 can be served after addFrames only if the cached value survived.
    std::remove(frameFile("bgr_image_%05d.jpg", 0).c_str());

    dataset.addFrames(2);
    EXPECT_EQ(subsetOf(dataset), (Indices{0, 1, 2, 3, 4}));
    EXPECT_EQ(dataset.getFramesCount(false), 5u);
    cv::Mat again, last;
    dataset.get<field::BgrImage>(0, again, false);
    // Equal data pointers show that this is the same pixel buffer, not a fresh copy with equal
    // contents.
    EXPECT_EQ(again.data, first.data);
    dataset.get<field::BgrImage>(4, last, true);
    EXPECT_EQ(last.size(), cv::Size(8, 6));
    // Five frames plus INT_MAX does not fit in an int; the count checked below shows that the
    // refused call changed nothing.
    EXPECT_CHECK_FAILURE(dataset.addFrames(INT_MAX), "more frames than an int counts");
    EXPECT_EQ(dataset.getFramesCount(false), 5u);

    // Never initialised: refused before the subset or the count change.
    CachedDataset empty;
    EXPECT_CHECK_FAILURE(empty.addFrames(2), "Check failed: !fields.empty() ");
    EXPECT_EQ(empty.getFramesCount(true), 0u);
    EXPECT_EQ(empty.getFramesCount(false), 0u);
    EXPECT_CHECK_FAILURE(empty.registerFields(true), "Check failed: registerIndex < fields.size() ");
}

// Each operation is checked from a known starting subset, first for its result and then, for
// refused calls, for leaving the subset as it was.
TEST_F(CachedDatasets, SubsetOperations) {
    CachedDataset dataset(tmp.path(), 10);
    struct Case {
        const char* what;
        Indices before;
        std::function<void()> operation;
        Indices after;
    };
    // With true, the numbers are positions in the current subset: {2, 0} on {5, 7, 9} picks frames
    // 9 and 5, in that order. With false they are frame numbers and replace the subset outright.
    // Removing positions {0, 0} works one at a time: 5 goes first, then 7 has moved to position 0
    // and goes too, which leaves 9.
    const Case cases[] = {
        {"positions", {5, 7, 9}, [&] { dataset.setDatasetSubsetIndices({2, 0}, true); }, {9, 5}},
        {"repeated positions", {5, 7}, [&] { dataset.setDatasetSubsetIndices({1, 1}, true); }, {7, 7}},
        {"global indices", {5, 7, 9}, [&] { dataset.setDatasetSubsetIndices({2, 0}, false); }, {2, 0}},
        {"remove a frame", {5, 7, 9}, [&] { dataset.removeFromDatasetSubset(7, false); }, {5, 9}},
        {"remove from a reordered subset", {9, 5, 7}, [&] { dataset.removeFromDatasetSubset(5, false); }, {9, 7}},
        {"remove positions in turn", {5, 7, 9}, [&] { dataset.removeFromDatasetSubset({0, 0}, true); }, {9}},
    };
    for (const Case& c : cases) {
        dataset.setDatasetSubsetIndices(c.before, false);
        c.operation();
        EXPECT_EQ(subsetOf(dataset), c.after) << c.what;
    }

    // Frame 6 falls between members of {5, 7, 9} and frame 10 lies beyond the last, so the two
    // cover both ways a search can miss. The other two calls use position 3, one past the end.
    const struct {
        std::function<void()> operation;
        const char* failure;
    } refused[] = {
        {[&] { dataset.removeFromDatasetSubset(6, false); }, "Check failed: frameIndex == *iteratorToRemove "},
        {[&] { dataset.removeFromDatasetSubset(10, false); }, "Check failed: frameIndex == *iteratorToRemove "},
        {[&] { dataset.removeFromDatasetSubset(3, true); }, "frameIndex < datasetSubset.size()"},
        {[&] { dataset.setDatasetSubsetIndices({1, 3}, true); }, "indices[i] < datasetSubset.size()"},
    };
    for (const auto& r : refused) {
        // The subset is set again for every call, so a failure cannot carry over into the next
        // one.
        dataset.setDatasetSubsetIndices({5, 7, 9}, false);
        EXPECT_CHECK_FAILURE(r.operation(), r.failure);
        EXPECT_EQ(subsetOf(dataset), (Indices{5, 7, 9})) << r.failure;
    }
}

TEST_F(CachedDatasets, WritesTheSubsetList) {
    CachedDataset dataset(tmp.path(), 11);
    dataset.setDatasetSubsetIndices({3, 10}, false);
    // An empty argument stands for the capture folder itself, which is where the list is read back
    // from.
    dataset.writeDatasetSubsetGlobalIndices("");
    EXPECT_EQ(TempDir::read(tmp.file("testImages.txt")), "3\n10\n");

    TempDir out;
    dataset.setDatasetSubsetIndices({}, false);
    // An empty subset still produces a file, just one without lines.
    dataset.writeDatasetSubsetGlobalIndices(out.path());
    EXPECT_TRUE(doesFileExist(out.file("testImages.txt")));
    EXPECT_EQ(TempDir::read(out.file("testImages.txt")), "");
    dataset.writeDatasetSubsetGlobalIndices(out.file("no/such/folder"));  // skipped without a message
    // No folder at all: nothing is written, not even "/testImages.txt" in the root.
    const bool rootHadList = doesFileExist("/testImages.txt");
    // The comparison is with the state before the call, so the test also holds on a machine that
    // happens to have such a file in its root.
    CachedDataset("", 1).writeDatasetSubsetGlobalIndices("");
    EXPECT_EQ(doesFileExist("/testImages.txt"), rootHadList);
}

using CachedFieldAccess = DatasetTest;

TEST_F(CachedFieldAccess, LoadsOnFirstUseUntilReleased) {
    const std::string file = tmp.file("intrinsics_ios.yml");
    camera(500).write(file);
    writeColourFrames(tmp.path(), {0});
    CachedDataset dataset(tmp.path(), 1);
    // Starts from a camera that differs from the one on disk, so equality afterwards shows that
    // get really filled it.
    PinholeCamera first = camera(1);
    cv::Mat image;
    dataset.get<field::BgrCamera>(0, first, false);
    dataset.get<field::BgrImage>(0, image, false);
    EXPECT_TRUE(sameCamera(first, camera(500)));
    first.cameraMatrix.at<double>(0, 0) = 7;  // a deep copy: the cache keeps its own
    std::remove(file.c_str());
    std::remove(frameFile("bgr_image_%05d.jpg", 0).c_str());

    PinholeCamera again = camera(1);
    cv::Mat imageAgain;
    // Both files are gone by now, so these two reads have to come from the cache.
    dataset.get<field::BgrCamera>(0, again, false);
    dataset.get<field::BgrImage>(0, imageAgain, false);
    EXPECT_TRUE(sameCamera(again, camera(500)));
    EXPECT_EQ(imageAgain.data, image.data);  // matrices share the cached pixels

    dataset.release<field::BgrCamera>(0, false);
    dataset.release<field::BgrCamera>(0, false);  // an empty slot: nothing happens
    // The release emptied the slot, so get turns to the missing file and must report that rather
    // than return an old value.
    EXPECT_THROW(dataset.get<field::BgrCamera>(0, again, false), FieldReadError);
    const std::string text = thrownText([&] { dataset.get<field::BgrCamera>(0, again, false); });
    // The message carries both the path that was tried and the underlying reason from the camera
    // reader.
    EXPECT_THAT(text, HasSubstr("cannot read " + file + ": "));
    EXPECT_THAT(text, HasSubstr("Cannot open pinhole camera file: " + file));
    camera(300).write(file);  // the failed read left the slot empty: the next get reads
    dataset.get<field::BgrCamera>(0, again, false);
    EXPECT_TRUE(sameCamera(again, camera(300)));
}

TEST_F(CachedFieldAccess, IndexRule) {
    camera(500).write(tmp.file("intrinsics_ios.yml"));
    writeColourFrames(tmp.path(), {0, 1});
    CachedDataset dataset(tmp.path(), 2);
    // With frame 1 as the sole subset member, position 0 and global index 0 refer to different
    // frames, and mixing them up would show.
    dataset.setDatasetSubsetIndices({1}, false);
    {
        LogCapture log;
        PinholeCamera c = camera(1);
        // A field stored once per dataset has no use for a frame index: a nonzero one is logged as
        // an error and the value is still delivered.
        dataset.get<field::BgrCamera>(3, c, true);
        EXPECT_TRUE(log.contains("incorrect index for unique field", google::GLOG_ERROR));
        EXPECT_TRUE(sameCamera(c, camera(500)));
    }
    cv::Mat frame0, frame1, viaSubset;
    {
        LogCapture log;
        dataset.get<field::BgrImage>(frame0);
        EXPECT_TRUE(log.contains("index is not specified", google::GLOG_ERROR));
    }
    dataset.get<field::BgrImage>(1, frame1, false);
    dataset.get<field::BgrImage>(0, viaSubset, true);
    // Calling get without an index did not return frame 1, so the subset was not applied to the
    // default index.
    EXPECT_NE(frame0.data, frame1.data);
    EXPECT_EQ(viaSubset.data, frame1.data);

    // Subset positions are checked before the subset is read, in every operation.
    cv::Mat m;
    // Position 1 is out of range because the subset has one element, even though the dataset has
    // two frames.
    EXPECT_CHECK_FAILURE(dataset.get<field::BgrImage>(1, m, true), "Check failed: index < datasetSubset.size() ");
    EXPECT_CHECK_FAILURE(dataset.release<field::BgrImage>(1, true), "index < datasetSubset.size()");
    EXPECT_CHECK_FAILURE(dataset.write<field::BgrImage>(1, true, tmp.path()), "index < datasetSubset.size()");
    // A global index skips the subset check and is tested against the two slots of the field
    // instead.
    EXPECT_CHECK_FAILURE(dataset.get<field::BgrImage>(2, m, false), "globalIndex < fields[T::registerIndex].size()");

    // A dataset never initialised refuses every operation the same way.
    CachedDataset empty;
    Dataset record;
    std::vector<cv::Mat> images;
    const std::function<void()> operations[] = {
        [&] { empty.get<field::BgrImage>(0, m, false); },
        [&] { empty.get<field::BgrCamera>(record.bgrCamera); },
        [&] { empty.release<field::BgrImage>(0, false); },
        [&] { empty.write<field::BgrImage>(0, false, tmp.path()); },
        [&] { empty.writeAll<field::BgrImage>(false, tmp.path()); },
        [&] { empty.getAll<field::BgrImage>(images, false); },
        [&] { empty.importDataset(record, 0xFFFFFFFF, false); },
        [&] { empty.exportDataset(0xFFFFFFFF, false, tmp.file("out")); },
    };
    for (const auto& operation : operations) EXPECT_CHECK_FAILURE(operation(), "Check failed: !fields.empty() ");
    // The export must be refused before it creates its output folder.
    EXPECT_FALSE(doesFileExist(tmp.file("out")));
}

TEST_F(CachedFieldAccess, PathHoldsTheFolderUntilCleared) {
    writeColourFrames(tmp.path(), {0});
    CachedDataset dataset(tmp.path(), 1);
    std::string folder;
    cv::Mat image;
    dataset.get<field::Path>(folder);
    EXPECT_EQ(folder, tmp.path());
    dataset.get<field::BgrImage>(0, image, false);

    // Clearing drops the folder together with the cached values, which is why the image loaded
    // above can no longer be returned.
    dataset.clear();
    EXPECT_CV_ASSERT(dataset.get<field::Path>(folder), "!path.empty()");  // forming "path.txt"
    // Repeating the call shows that the failed attempt did not leave an empty string cached as if
    // it were a valid path.
    EXPECT_CV_ASSERT(dataset.get<field::Path>(folder), "!path.empty()");  // still empty, not ""
    EXPECT_CV_ASSERT(dataset.get<field::BgrImage>(0, image, false), "!path.empty()");
    // Setting the path again is enough to make loading work; the dataset need not be initialised a
    // second time.
    dataset.set<field::Path>(tmp.path());
    dataset.get<field::BgrImage>(0, image, false);
    EXPECT_EQ(image.size(), cv::Size(8, 6));

    CachedDataset nowhere("", 1);
    EXPECT_CV_ASSERT(nowhere.get<field::BgrImage>(0, image, false), "!path.empty()");
    // Before the start-up names the fields, no file name can be formed.
    field::BgrImage::filenamesMask.clear();
    EXPECT_CV_ASSERT(CachedDataset(tmp.path(), 1).get<field::BgrImage>(0, image, false), "!filenamesMask.empty()");
    // The mask cleared above is a static member, so it must be restored here or later tests in
    // this process could not form file names.
    initFilenames();
}

TEST_F(CachedFieldAccess, WritesIntoAFolder) {
    pose(0.05).write(tmp.file("extrinsics_depth2bgr.yml"));
    camera(500).write(tmp.file("intrinsics_ios.yml"));
    CachedDataset dataset(tmp.path(), 3);
    TempDir out;
    // Nothing has been loaded yet, so write first fetches the value from the capture folder and
    // then stores it in the other one.
    EXPECT_TRUE(dataset.write<field::Extrinsics_depth2bgr>(0, false, out.path()));
    {
        // Reads the raw file to check its layout, with both vectors stored as maps, before the
        // pose reader checks the values.
        cv::FileStorage fs(out.file("extrinsics_depth2bgr.yml"), cv::FileStorage::READ);
        EXPECT_TRUE(fs["rvec"].isMap() && fs["tvec"].isMap());
        PoseRT written;
        written.read(out.file("extrinsics_depth2bgr.yml"));
        EXPECT_TRUE(samePose(written, pose(0.05)));
    }
    {
        LogCapture log;
        // The capture has no such pose, so write returns false with a warning and must not leave
        // an empty file behind.
        EXPECT_FALSE(dataset.write<field::Pose_cube2firstDepth>(0, false, out.path()));
        EXPECT_TRUE(log.contains("didn't write data to " + out.file("pose_cube2firstDepth.xml"), google::GLOG_WARNING));
        EXPECT_FALSE(doesFileExist(out.file("pose_cube2firstDepth.xml")));
    }

    dataset.setDatasetSubsetIndices({2, 1, 0, 2}, false);
    TempDir once;
    // The return value counts failures. The subset has four positions, but a field kept once per
    // dataset is written a single time.
    EXPECT_EQ(dataset.writeAll<field::BgrCamera>(true, once.path()), 0u);
    EXPECT_EQ(filesIn(once.path()), std::vector<std::string>{"intrinsics_ios.yml"});

    // An empty folder is the capture folder: the cached camera replaces the file there.
    camera(900).write(tmp.file("intrinsics_ios.yml"));
    // The file on disk was changed to camera(900) after camera(500) had been cached, so finding
    // 500 there afterwards shows that write used the cache and did not read the file again.
    EXPECT_TRUE(dataset.write<field::BgrCamera>(0, false, ""));
    EXPECT_TRUE(sameCamera(PinholeCamera(tmp.file("intrinsics_ios.yml")), camera(500)));
}

// One missing file makes getAll throw, but the frames that could be read stay in the cache and a
// second call can succeed.
TEST_F(CachedFieldAccess, ParallelGetAllReportsTheFirstFailedFrame) {
    writeColourFrames(tmp.path(), {0, 2});
    CachedDataset dataset(tmp.path(), 3);
    std::vector<cv::Mat> images;
    const std::string text = thrownText([&] { dataset.getAll<field::BgrImage>(images, true); });
    EXPECT_THAT(text, HasSubstr("static_cast<size_t>(countNonZero(cv::Mat(isImportSuccessful))) == valuesCount"));
    // Frame 1 has no image, and the message names its position and path.
    EXPECT_THAT(text, HasSubstr("position 1: cannot read " + frameFile("bgr_image_%05d.jpg", 1)));
    EXPECT_EQ(images.size(), 3u);
    // Removing the file leaves the cache as the sole source for the read of frame 0 below.
    std::remove(frameFile("bgr_image_%05d.jpg", 0).c_str());
    cv::Mat first;
    dataset.get<field::BgrImage>(0, first, false);  // loaded before the failure, still cached
    EXPECT_EQ(first.data, images[0].data);

    // Once the missing image exists the same call succeeds, because the failed slot was left empty
    // and is read again.
    writeColourFrames(tmp.path(), {1});
    dataset.getAll<field::BgrImage>(images, true);
    for (int i = 0; i < 3; ++i) EXPECT_LE(maxDifference(images[i], FullCapture::colour(i)), 3) << i;
}

TEST_F(CachedFieldAccess, ParallelLoopsNeedTheCaptureFolder) {
    writeColourFrames(tmp.path(), {0});
    CachedDataset dataset(tmp.path(), 1);
    std::vector<cv::Mat> images;
    dataset.getAll<field::BgrImage>(images, false);
    dataset.clear();
    // The folder is checked once, ahead of the loop, so the failure is reported as a missing
    // folder and not as a list of failed frames.
    EXPECT_CHECK_FAILURE(dataset.getAll<field::BgrImage>(images, false), "!folder.empty() the dataset has no capture folder");
    TempDir out;
    EXPECT_CHECK_FAILURE(dataset.writeAll<field::BgrImage>(false, out.path()), "the dataset has no capture folder");
    // The refused writeAll must not have put any file into the output folder.
    EXPECT_TRUE(filesIn(out.path()).empty());
}

TEST_F(CachedFieldAccess, ParallelWriteAllReportsIndexFailuresAfterTheLoop) {
    writeColourFrames(tmp.path(), {0, 1});
    CachedDataset dataset(tmp.path(), 2);
    // A subset of global indices is accepted without a range check, so frame 7 of a two-frame
    // dataset is not noticed until writeAll reaches it.
    dataset.setDatasetSubsetIndices({0, 7, 1}, false);
    TempDir out;
    const std::string text = thrownText([&] { dataset.writeAll<field::BgrImage>(true, out.path()); });
    // One of three positions failed, and position 1 is where frame 7 sits in the subset.
    EXPECT_THAT(text, HasSubstr("failedFrames == 0 1 of 3 frames not written, first at position 1: "));
    EXPECT_THAT(text, HasSubstr("globalIndex < fields[T::registerIndex].size()"));
    // The failure does not stop the loop: the frames on either side of the bad one are still
    // written.
    EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"bgr_image_00000.jpg", "bgr_image_00001.jpg"}));
}

TEST_F(CachedFieldAccess, ParallelLoopsVisitARepeatedFrameOnce) {
    // Frames large enough that their loads overlap in time.
    for (int i = 0; i < 2; ++i) {
        cv::Mat image(480, 640, CV_8UC3);
        // Random noise compresses badly, which makes decoding each JPEG slower. The upper bound is
        // exclusive, so the values run from 0 to 255.
        cv::randu(image, 0, 256);
        cv::imwrite(frameFile("bgr_image_%05d.jpg", i), image);
    }
    CachedDataset dataset(tmp.path(), 2);
    // Five positions refer to two frames, so a loop over positions would load or write the same
    // frame from several threads at once.
    dataset.setDatasetSubsetIndices({1, 1, 0, 1, 0}, false);
    std::vector<cv::Mat> images;
    dataset.getAll<field::BgrImage>(images, true);
    ASSERT_EQ(images.size(), 5u);
    // Positions 0, 1 and 3 all name frame 1 and must share one pixel buffer, as positions 2 and 4
    // do for frame 0.
    EXPECT_EQ(images[0].data, images[1].data);  // one cached value per frame
    EXPECT_EQ(images[0].data, images[3].data);
    EXPECT_EQ(images[2].data, images[4].data);
    TempDir out;
    // No failures are reported, and five positions result in two files, one per distinct frame.
    EXPECT_EQ(dataset.writeAll<field::BgrImage>(true, out.path()), 0u);
    EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"bgr_image_00000.jpg", "bgr_image_00001.jpg"}));
}
