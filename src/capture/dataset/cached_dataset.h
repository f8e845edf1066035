// A lazily filled, per-frame cache over one capture folder: each of the 25 fields of
// capture/dataset/fields.h keeps a row of slots (one per frame, or one for a unique field),
// filled from the field's file on first use and served from memory afterwards.
//
// Frames are addressed by global index (the frame number in the file names and the slot in
// every row) or, with useSubset, by position in the subset, an ordered list of global indices.
// Unique fields ignore the index (a non-zero one logs "incorrect index for unique field").
// Every operation but the constructors, init and registerFields(false) needs a dataset that went
// through init: otherwise it fails the check "!fields.empty()" before changing anything.
//
// One dataset is used by one thread at a time; getAll and writeAll run their frames on OpenCV's
// parallel loop, each frame touching only its own slot and file.
#pragma once

#include "capture/dataset/field.h"
#include "capture/dataset/fields.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

// One whole capture in memory, filled by CachedDataset::importDataset. The per-frame members
// hold one element per requested frame; a default record holds the fields' starting values.
struct PLENMOR_EXPORT Dataset {
    PinholeCamera bgrCamera;
    PinholeCamera depthCamera;
    PoseRT extrinsics_depth2bgr;
    std::vector<cv::Mat> images;  // BgrImage, or OriginalBgrImage when both are imported
    std::vector<cv::Mat> depths16U;
    std::vector<cv::Mat> depths32F;
    std::vector<cv::Mat> masksObject_depthCam;
    std::vector<cv::Mat> masksSupportPlane_depthCam;
    std::vector<cv::Mat> masksObject_bgrCam;
    std::vector<Pose> poses_bgrCam2firstBgr;
    cv::Vec4f planeCoeffs_bgrCam;
    cv::Rect baseFace;
    std::vector<std::vector<DetectedFace>> allDetectedFaces;
    MiscellaneousData miscellaneousData;

    Dataset();
};

class PLENMOR_EXPORT CachedDataset {
public:
    // No rows, an empty subset and no frames.
    CachedDataset();
    // init(folder, framesCount).
    CachedDataset(const std::string& folder, int framesCount);

    // A positive framesCount gives that many frames and the subset 0 .. framesCount - 1. Else the
    // folder decides: the subset is its sorted "testImages.txt" list (without the file, the
    // numbers of its OriginalBgrImage files), the frame count one more than the largest of those
    // file numbers (1 without any). Then every field is registered anew, every cached value
    // dropped, and the folder stored as the Path value.
    void init(const std::string& folder, int framesCount);
    // false: rebuilds the registry and every row, empty. true: resizes the per-frame rows to the
    // frame count, keeping the values that still fit; without rows it fails
    // "registerIndex < fields.size()".
    void registerFields(bool resizeOnly);
    // Drops every cached value, Path's too (loading then fails until Path is set again).
    void clear();

    // The subset's size with useSubset, else the frame count.
    size_t getFramesCount(bool useSubset) const;
    // Appends n frames, numbered on from the subset's largest entry (from 0 when it is empty),
    // to the subset and to every per-frame row; cached values stay. A frame count beyond the
    // int range fails before anything changes.
    void addFrames(size_t n);

    void getDatasetSubsetGlobalIndices(std::vector<size_t>& indices) const;
    // useSubset false: the subset becomes `indices`. true: each index is a position in the
    // current subset (checked: "indices[i] < datasetSubset.size()"), the new subset the entries
    // at those positions, in the order given, repeats kept.
    void setDatasetSubsetIndices(const std::vector<size_t>& indices, bool useSubset);
    // useSubset true: removes the entry at that position ("frameIndex < datasetSubset.size()").
    // false: removes the first entry equal to that global index; one not in the subset fails
    // "frameIndex == *iteratorToRemove".
    void removeFromDatasetSubset(size_t frameIndex, bool useSubset);
    // One removal after another, in the order given; positions refer to the subset as the
    // previous removals left it.
    void removeFromDatasetSubset(const std::vector<size_t>& indices, bool useSubset);
    // folder + "/testImages.txt" (the capture folder for an empty `folder`): one subset entry per
    // line, "\n" after each. A file that cannot be created, or a FIFO or device of that name, is
    // skipped without a message.
    void writeDatasetSubsetGlobalIndices(const std::string& folder);

    // Fills the members of `dataset` whose fields are set in `mask` (0xFFFFFFFF: every one), the
    // per-frame ones with getAll over the subset or every frame. Fields without a member are not
    // imported; unless the mask is 0xFFFFFFFF or the imported mask, logs at ERROR "some
    // requested fields were not imported", "requested: " and " imported: " with both masks.
    // Failures of get and getAll reach the caller; members filled before stay.
    void importDataset(Dataset& dataset, unsigned int mask, bool useSubset);
    // Writes the fields set in `mask` (all but Path are exportable) with writeAll into `folder`
    // (created, one level, unless empty: then the capture folder), with glog silenced (minimum
    // level 4) while each field is written; the level comes back also when writing throws or
    // when exports overlap. Afterwards, at ERROR, the number of loaded values of each field that
    // could not be written, and the unexported-fields lines as importDataset's. With the mask
    // 0xFFFFFFFF or useSubset, finishes with writeDatasetSubsetGlobalIndices(folder).
    void exportDataset(unsigned int mask, bool useSubset, const std::string& folder);

    // Field F's value of one frame, read from its file in the capture folder on first use and
    // copied out of the cache afterwards (matrices share the cached pixels; cameras and poses are
    // deep copies). A subset position outside the subset fails "index < datasetSubset.size()", a
    // frame outside the row "globalIndex < fields[T::registerIndex].size()". A file name that
    // cannot be formed (no folder, no mask) raises getFilenameFromMask's error; a reader's
    // failure leaves the slot empty and raises FieldReadError with the file and the message.
    template <typename F>
    void get(size_t index, typename F::ValueType& value, bool useSubset);
    // get(0, value, false); a per-frame field logs "index is not specified" at ERROR first.
    template <typename F>
    void get(typename F::ValueType& value);
    // Stores a copy of `value` in the slot (no file is written); index rule as get.
    template <typename F>
    void set(size_t index, const typename F::ValueType& value, bool useSubset);
    template <typename F>
    void set(const typename F::ValueType& value);
    // Empties the slot (nothing happens to an empty one); the next get reads the file again.
    template <typename F>
    void release(size_t index, bool useSubset);
    // Writes the frame's value (loaded from the capture folder when not cached) to its file in
    // `folder` (the capture folder when empty), named by its global index. A value that cannot
    // be loaded, or a writer that raises, logs "didn't write data to " and the name at WARNING.
    // True when the file was written. Index and file-name failures raise.
    template <typename F>
    bool write(size_t index, bool useSubset, const std::string& folder);
    // write for every frame (the subset's with useSubset; once for a unique field) in parallel.
    // Returns how many values were loaded but could not be written. Frames whose index or file
    // name failed raise one failed check after the loop, naming the first; a dataset without a
    // capture folder fails before it.
    template <typename F>
    size_t writeAll(bool useSubset, const std::string& folder);
    // get for every frame (the subset's with useSubset) in parallel into `values`, resized to
    // their count. Any failed frame fails the check "static_cast<size_t>(countNonZero(
    // cv::Mat(isImportSuccessful))) == valuesCount" after the loop, naming the first failure;
    // frames loaded stay cached. A dataset without a capture folder fails before the loop.
    template <typename F>
    void getAll(std::vector<typename F::ValueType>& values, bool useSubset);

private:
    friend struct CachedDatasetAccess;

    std::vector<FieldRow> fields;       // by registerIndex; per-frame rows hold framesCount slots
    std::vector<size_t> datasetSubset;  // global indices, in the order callers address them
    int framesCount;
};

// Depth32F is never cached: get reads Depth16U of the same frame (its cache and its failures)
// and returns a new float image of its own.
template <>
PLENMOR_EXPORT void CachedDataset::get<field::Depth32F>(size_t index, cv::Mat& value, bool useSubset);
