/*
 * Keeps the values of a capture folder in rows of slots, one row per field type, and moves them
 * between that folder and a plain Dataset. init has to run first: it settles the frame count,
 * registers the rows and stores the folder as field::Path, where captureFolder finds it later. A
 * frame can be named by its global index or by its position in datasetSubset, and the useSubset
 * arguments tell which is meant. Import and export choose fields by bit mask and log requested
 * bits that no field took up.
 */
#include "capture/dataset/cached_dataset.h"

#include "capture/dataset/field_access.h"
#include "capture/dataset/regular_file.h"
#include "capture/import/tod_base_importer.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <mutex>

namespace {

// glog's minimum level while exports write: 4 is above every level glog has (0 to 3), so not
// a line passes, while failed checks still throw. Exports that overlap share one count, and the
// level saved by the first comes back when the last ends, also when writing throws.
std::mutex g_silenceMutex;
int g_silenceCount = 0;
int g_savedMinLogLevel = 0;

// The level belongs to the whole process, so lines logged by other threads are dropped too while
// an instance lives. Keep its scope as short as the write itself.
class SilencedLogs {
public:
    SilencedLogs() {
        std::lock_guard<std::mutex> lock(g_silenceMutex);
        // Only the first instance saves the level. If a second, overlapping one saved its own, it
        // would save 4 and, ending last, leave logging off.
        if (g_silenceCount++ == 0) {
            g_savedMinLogLevel = FLAGS_minloglevel;
            FLAGS_minloglevel = 4;
        }
    }
    ~SilencedLogs() {
        std::lock_guard<std::mutex> lock(g_silenceMutex);
        if (--g_silenceCount == 0) FLAGS_minloglevel = g_savedMinLogLevel;
    }
    SilencedLogs(const SilencedLogs&) = delete;
    SilencedLogs& operator=(const SilencedLogs&) = delete;
};

template <typename... T>
void registerEach(std::vector<FieldRow>& fields, int framesCount, bool resizeOnly) {
    (T::registerField(fields, framesCount, resizeOnly), ...);
}

void logUnmatchedMask(const char* what, unsigned int requested, unsigned int done) {
    // The all-ones mask means whatever there is, so bits without a field are expected there.
    // Otherwise a request of 5 of which only 1 was handled is logged with both numbers.
    if (requested == 0xFFFFFFFFu || requested == done) return;
    LOG(ERROR) << "some requested fields were not " << what;
    LOG(ERROR) << "requested: " << requested;
    LOG(ERROR) << " " << what << ": " << done;
}

template <typename T>
void importUnique(CachedDataset& dataset, unsigned int mask, unsigned int& imported, typename T::ValueType& member) {
    if (!(mask & T::bit)) return;
    dataset.get<T>(member);
    imported |= T::bit;
}

template <typename T>
void importPerFrame(CachedDataset& dataset, unsigned int mask, bool useSubset, unsigned int& imported,
                    std::vector<typename T::ValueType>& member) {
    if (!(mask & T::bit)) return;
    dataset.getAll<T>(member, useSubset);
    imported |= T::bit;
}

template <typename T>
void exportField(CachedDataset& dataset, unsigned int mask, bool useSubset, const std::string& folder,
                 unsigned int& exported) {
    if (!(mask & T::bit)) return;
    size_t notWritten = 0;
    {
        // The scope ends before the error below is logged; inside it that message would be dropped
        // as well.
        const SilencedLogs silenced;
        notWritten = dataset.writeAll<T>(useSubset, folder);
    }
    if (notWritten > 0) {
        LOG(ERROR) << "exportDataset: " << notWritten << " loaded values of field " << T::registerIndex
                   << " could not be written";
    }
    // The bit is set even if some values could not be written, so the final mask comparison
    // reports only fields that have no export call.
    exported |= T::bit;
}

}  // namespace

// importDataset touches a member only if its bit is requested, so these start values remain for
// the fields left out.
Dataset::Dataset()
    : bgrCamera(defaultFieldValue<PinholeCamera>()),
      depthCamera(defaultFieldValue<PinholeCamera>()),
      planeCoeffs_bgrCam(0, 0, 0, 0),
      baseFace(0, 0, 0, 0),
      miscellaneousData(defaultFieldValue<MiscellaneousData>()) {}

// Returns an empty string, without failing, both before the rows are registered and when the
// path's slot is empty, as it is after clear().
std::string CachedDatasetAccess::captureFolder(const CachedDataset& dataset) {
    if (dataset.fields.empty()) return std::string();
    const cv::Ptr<FieldInterface>& path = dataset.fields[static_cast<size_t>(field::Path::registerIndex)][0];
    return path.empty() ? std::string() : static_cast<const field::Path&>(*path).value;
}

std::string CachedDatasetAccess::requireCaptureFolder(const CachedDataset& dataset) {
    const std::string folder = captureFolder(dataset);
    CHECK(!folder.empty()) << "the dataset has no capture folder: field::Path is empty";
    return folder;
}

// Reports the failure at the lowest position: flags {0, 1, 1} with failed = 1 give "position 1: "
// and its message. An empty result means no failure. messages needs an entry for each flagged
// position, which is not checked.
std::string CachedDatasetAccess::firstFailure(const std::vector<unsigned char>& flags, unsigned char failed,
                                              const std::vector<std::string>& messages) {
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == failed) return "position " + std::to_string(i) + ": " + messages[i];
    }
    return std::string();
}

CachedDataset::CachedDataset() : framesCount(0) {}

CachedDataset::CachedDataset(const std::string& folder, int framesCount) : framesCount(0) {
    // framesCount names the parameter here, which hides the member; init sets the member.
    init(folder, framesCount);
}

// A positive count is taken as given, without looking into the folder: 3 gives the subset {0, 1,
// 2}. Otherwise the folder's images decide, and with an empty folder name the dataset has one
// frame and an empty subset.
void CachedDataset::init(const std::string& folder, int count) {
    std::vector<size_t> subset;
    size_t newFramesCount = 1;
    if (count > 0) {
        newFramesCount = static_cast<size_t>(count);
        subset.resize(newFramesCount);
        for (size_t i = 0; i < newFramesCount; ++i) subset[i] = i;
    } else if (!folder.empty()) {  // an empty folder would name the root directory
        const TODBaseImporter importer(folder);
        std::vector<int> testIndices, allIndices;
        importer.importTestIndices(testIndices, field::OriginalBgrImage::filenamesMask);
        importer.importAllTestIndices(allIndices, field::OriginalBgrImage::filenamesMask);
        std::sort(testIndices.begin(), testIndices.end());
        // A name read with a minus sign ("ios_image_-0001.jpg") is no frame.
        for (int index : allIndices) {
            // The count is the largest index plus one, not the number of images, so an index can
            // serve directly as a slot position. Images 0, 4 and 7 give 8 frames.
            if (index >= 0) newFramesCount = std::max(newFramesCount, static_cast<size_t>(index) + 1);
        }
        for (int index : testIndices) {
            if (index >= 0) subset.push_back(static_cast<size_t>(index));
        }
        // An image numbered INT_MAX would need one frame more than framesCount can hold.
        CHECK(newFramesCount <= static_cast<size_t>(INT_MAX)) << "more frames than an int counts";
    }
    // The scan filled only locals, so a check that fails before this point leaves the dataset as
    // it was.
    datasetSubset = std::move(subset);
    framesCount = static_cast<int>(newFramesCount);
    // framesCount must be set by now, since the rows are registered with it. The path can only
    // follow afterwards, because registering afresh discards all rows.
    registerFields(false);
    set<field::Path>(0, folder, false);
}

void CachedDataset::registerFields(bool resizeOnly) {
    using namespace field;
    // With resizeOnly the present rows stay, which lets addFrames grow the dataset without
    // discarding them.
    if (!resizeOnly) fields.clear();
    registerEach<Path, BgrCamera, DepthCamera, Extrinsics_depth2bgr, BgrImage, OriginalBgrImage, Depth16U, Depth32F,
                 MaskObject_depthCam, MaskSupportPlane_depthCam, MaskObject_bgrCam, Pose_bgrCam2firstBgr,
                 PlaneCoeffs_bgrCam, PlaneCoeffs_depthCam, BaseFace, AllDetectedFaces, OnlineFace,
                 MiscellaneousDataField, HighResolutionMesh, TexturedMesh, VolumeSize, MaskVolume_depthCam,
                 MaskNearBottom_depthCam, Pose_cube2firstDepth, Pose_model2firstBgr>(fields, framesCount, resizeOnly);
}

// Empties the slots but keeps the rows, the frame count and the subset. The path's slot goes too,
// so captureFolder is empty until a path is set again.
void CachedDataset::clear() {
    for (FieldRow& row : fields) {
        for (cv::Ptr<FieldInterface>& slot : row) slot.release();
    }
}

size_t CachedDataset::getFramesCount(bool useSubset) const {
    return useSubset ? datasetSubset.size() : static_cast<size_t>(framesCount);
}

// New frames are numbered on from the largest index in the subset, or from 0 if it is empty, and
// not from framesCount. A subset {0, 1, 2} with n = 2 becomes {0, 1, 2, 3, 4}.
void CachedDataset::addFrames(size_t n) {
    CachedDatasetAccess::checkInitialised(*this);
    const size_t oldFramesCount = static_cast<size_t>(framesCount);
    // Compared by subtraction, because oldFramesCount + n could wrap round for a huge n and pass.
    CHECK(n <= static_cast<size_t>(INT_MAX) - oldFramesCount) << "more frames than an int counts";
    const size_t first =
        datasetSubset.empty() ? 0 : *std::max_element(datasetSubset.begin(), datasetSubset.end()) + 1;
    for (size_t i = 0; i < n; ++i) datasetSubset.push_back(first + i);
    framesCount = static_cast<int>(oldFramesCount + n);
    // Has to follow the new framesCount, which registerFields passes on to the rows.
    registerFields(true);
}

void CachedDataset::getDatasetSubsetGlobalIndices(std::vector<size_t>& indices) const { indices = datasetSubset; }

// Without useSubset the indices are global and stored unchecked, in the given order. With it they
// are positions in the present subset: {0, 2} applied to {2, 5, 9} leaves {2, 9}.
void CachedDataset::setDatasetSubsetIndices(const std::vector<size_t>& indices, bool useSubset) {
    if (!useSubset) {
        datasetSubset = indices;
        return;
    }
    // Built apart from the member, as the old subset is still being read and has to survive a
    // failed check.
    std::vector<size_t> subset(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        CHECK(indices[i] < datasetSubset.size());
        subset[i] = datasetSubset[indices[i]];
    }
    datasetSubset = std::move(subset);
}

// With useSubset frameIndex is a position, otherwise a global index: in {2, 5, 9} both 1 with
// useSubset and 5 without it remove the 5. By global index only the first match goes, so a
// duplicate stays.
void CachedDataset::removeFromDatasetSubset(size_t frameIndex, bool useSubset) {
    if (useSubset) {
        CHECK(frameIndex < datasetSubset.size());
        datasetSubset.erase(datasetSubset.begin() + static_cast<std::ptrdiff_t>(frameIndex));
        return;
    }
    // Linear: setDatasetSubsetIndices may leave the subset in any order.
    const std::vector<size_t>::iterator found = std::find(datasetSubset.begin(), datasetSubset.end(), frameIndex);
    // Without a match the check compares against a value that differs, keeping its text.
    const size_t notFound = frameIndex + 1;
    // notFound differs from frameIndex even for the largest size_t, where adding 1 wraps to 0.
    const size_t* iteratorToRemove = found == datasetSubset.end() ? &notFound : &*found;
    CHECK(frameIndex == *iteratorToRemove);
    datasetSubset.erase(found);
}

void CachedDataset::removeFromDatasetSubset(const std::vector<size_t>& indices, bool useSubset) {
    // The removals run one after another, so with useSubset each position counts in the subset
    // already shortened: {0, 1} applied to {2, 5, 9} removes 2 and then 9. If a check fails
    // midway, the earlier removals stand.
    for (size_t index : indices) removeFromDatasetSubset(index, useSubset);
}

// Writes one global index per line in subset order, replacing an older list; an empty subset
// leaves an empty file. A list that cannot be opened is skipped without a message.
void CachedDataset::writeDatasetSubsetGlobalIndices(const std::string& folder) {
    const std::string target = folder.empty() ? CachedDatasetAccess::captureFolder(*this) : folder;
    if (target.empty()) return;  // no folder at all: the name would be in the root directory
    const std::string listName = target + "/testImages.txt";
    if (isSpecialFile(listName)) return;  // a FIFO would wait for a reader
    std::ofstream list(listName, std::ios::out | std::ios::trunc);
    if (!list.is_open()) return;
    for (size_t index : datasetSubset) list << index << "\n";
}

void CachedDataset::importDataset(Dataset& dataset, unsigned int mask, bool useSubset) {
    using namespace field;
    CachedDatasetAccess::checkInitialised(*this);
    unsigned int imported = 0;
    importUnique<BgrCamera>(*this, mask, imported, dataset.bgrCamera);
    importUnique<DepthCamera>(*this, mask, imported, dataset.depthCamera);
    importUnique<Extrinsics_depth2bgr>(*this, mask, imported, dataset.extrinsics_depth2bgr);
    importPerFrame<BgrImage>(*this, mask, useSubset, imported, dataset.images);
    // Both image fields share one member, so with both bits set the original images are imported
    // into it last.
    importPerFrame<OriginalBgrImage>(*this, mask, useSubset, imported, dataset.images);
    importPerFrame<Depth16U>(*this, mask, useSubset, imported, dataset.depths16U);
    importPerFrame<Depth32F>(*this, mask, useSubset, imported, dataset.depths32F);
    importPerFrame<MaskObject_depthCam>(*this, mask, useSubset, imported, dataset.masksObject_depthCam);
    importPerFrame<MaskSupportPlane_depthCam>(*this, mask, useSubset, imported, dataset.masksSupportPlane_depthCam);
    importPerFrame<MaskObject_bgrCam>(*this, mask, useSubset, imported, dataset.masksObject_bgrCam);
    importPerFrame<Pose_bgrCam2firstBgr>(*this, mask, useSubset, imported, dataset.poses_bgrCam2firstBgr);
    importUnique<PlaneCoeffs_bgrCam>(*this, mask, imported, dataset.planeCoeffs_bgrCam);
    importUnique<BaseFace>(*this, mask, imported, dataset.baseFace);
    importPerFrame<AllDetectedFaces>(*this, mask, useSubset, imported, dataset.allDetectedFaces);
    importUnique<MiscellaneousDataField>(*this, mask, imported, dataset.miscellaneousData);
    // Fields that have no member in Dataset, such as OnlineFace, have no import call above; their
    // bits are reported here.
    logUnmatchedMask("imported", mask, imported);
}

void CachedDataset::exportDataset(unsigned int mask, bool useSubset, const std::string& folder) {
    using namespace field;
    CachedDatasetAccess::checkInitialised(*this);
    // An empty folder name is not created but handed on as it is to the writers and the subset
    // list, which falls back to the capture folder.
    if (!folder.empty()) makeDirectory(folder);
    unsigned int exported = 0;
    exportField<BgrCamera>(*this, mask, useSubset, folder, exported);
    exportField<DepthCamera>(*this, mask, useSubset, folder, exported);
    exportField<Extrinsics_depth2bgr>(*this, mask, useSubset, folder, exported);
    exportField<BgrImage>(*this, mask, useSubset, folder, exported);
    exportField<OriginalBgrImage>(*this, mask, useSubset, folder, exported);
    exportField<Depth16U>(*this, mask, useSubset, folder, exported);
    exportField<Depth32F>(*this, mask, useSubset, folder, exported);
    exportField<MaskObject_depthCam>(*this, mask, useSubset, folder, exported);
    exportField<MaskSupportPlane_depthCam>(*this, mask, useSubset, folder, exported);
    exportField<MaskObject_bgrCam>(*this, mask, useSubset, folder, exported);
    exportField<Pose_bgrCam2firstBgr>(*this, mask, useSubset, folder, exported);
    exportField<PlaneCoeffs_bgrCam>(*this, mask, useSubset, folder, exported);
    exportField<BaseFace>(*this, mask, useSubset, folder, exported);
    exportField<AllDetectedFaces>(*this, mask, useSubset, folder, exported);
    exportField<MiscellaneousDataField>(*this, mask, useSubset, folder, exported);
    exportField<PlaneCoeffs_depthCam>(*this, mask, useSubset, folder, exported);
    exportField<OnlineFace>(*this, mask, useSubset, folder, exported);
    exportField<HighResolutionMesh>(*this, mask, useSubset, folder, exported);
    exportField<TexturedMesh>(*this, mask, useSubset, folder, exported);
    exportField<VolumeSize>(*this, mask, useSubset, folder, exported);
    exportField<MaskVolume_depthCam>(*this, mask, useSubset, folder, exported);
    exportField<MaskNearBottom_depthCam>(*this, mask, useSubset, folder, exported);
    exportField<Pose_cube2firstDepth>(*this, mask, useSubset, folder, exported);
    exportField<Pose_model2firstBgr>(*this, mask, useSubset, folder, exported);
    logUnmatchedMask("exported", mask, exported);
    // The list accompanies a full export or one limited to the subset. Exporting selected fields
    // for all frames leaves an existing list untouched.
    if (mask == 0xFFFFFFFFu || useSubset) writeDatasetSubsetGlobalIndices(folder);
}
