// The per-field operations of CachedDataset, included only by the files that instantiate them
// for their fields. Every file name comes from getFilenameFromMask(mask, global index, folder).
#pragma once

#include "capture/dataset/cached_dataset.h"
#include "capture/dataset/regular_file.h"
#include "capture/dataset/deep_storage.h"
#include "capture/names/capture_filenames.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <climits>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

// The dataset's internals for the operation templates and their loop bodies.
struct CachedDatasetAccess {
    // Stored as bytes in writeAll's outcomes. Repeated positions keep kNotAttempted because the
    // loop skips them; kNotWritten is counted for the caller, kFailed makes the whole call fail,
    // and kNotLoaded is only logged.
    enum WriteOutcome : unsigned char { kNotAttempted, kWritten, kNotLoaded, kNotWritten, kFailed };

    static void checkInitialised(const CachedDataset& dataset) {
        const std::vector<FieldRow>& fields = dataset.fields;
        CHECK(!fields.empty()) << "the dataset is not initialised";
    }

    // The Path value; empty when its slot is.
    static std::string captureFolder(const CachedDataset& dataset);
    // The same, failing "!folder.empty()" when there is none: read once before a parallel loop,
    // so that no worker touches the Path slot.
    static std::string requireCaptureFolder(const CachedDataset& dataset);

    // The index rule: the slot of `index` in field T's row.
    template <typename T>
    static size_t globalIndex(const CachedDataset& dataset, size_t index, bool useSubset) {
        // Runs before any row is indexed: an uninitialised dataset has no rows, and
        // T::registerIndex is still -1 if the field was never registered.
        checkInitialised(dataset);
        if (index != 0 && T::instancesPerFrame == 0) LOG(ERROR) << "incorrect index for unique field";
        size_t globalIndex = 0;
        if (T::instancesPerFrame != 0) {
            const std::vector<size_t>& datasetSubset = dataset.datasetSubset;
            if (useSubset) CHECK(index < datasetSubset.size());
            // With the subset {4, 9}, position 1 gives global index 9; without useSubset, 1 stays
            // 1. A unique field skips this block and keeps slot 0 whatever index came in.
            globalIndex = useSubset ? datasetSubset[index] : index;
        }
        const std::vector<FieldRow>& fields = dataset.fields;
        // Needed for subset entries too, since the check above covers only the position in the
        // list and not the frame number found there.
        CHECK(globalIndex < fields[T::registerIndex].size());
        return globalIndex;
    }

    // Does no range check of its own, so the index has to come from globalIndex. The reference
    // holds only while the row is not resized; fetch relies on that when it fills the slot after
    // reading.
    static cv::Ptr<FieldInterface>& slot(CachedDataset& dataset, int registerIndex, size_t globalIndex) {
        return dataset.fields[static_cast<size_t>(registerIndex)][globalIndex];
    }

    // Copies the slot's value out, reading it from its file in `folder` (null: the Path value)
    // first when the slot is empty. A slot is filled only by a successful read.
    template <typename T>
    static void fetch(CachedDataset& dataset, size_t globalIndex, const std::string* folder,
                      typename T::ValueType& value) {
        cv::Ptr<FieldInterface>& cached = slot(dataset, T::registerIndex, globalIndex);
        if (cached.empty()) {
            // Formed outside the try block, so a file-name error reaches the caller as it was
            // raised and is not wrapped in FieldReadError.
            const std::string fileName =
                getFilenameFromMask(T::filenamesMask, globalIndex, folder ? *folder : captureFolder(dataset));
            // The reader fills this separate holder, which starts with the field's default value.
            // If it raises halfway, the partly filled holder is dropped and the slot stays empty,
            // so a later call tries the file again.
            cv::Ptr<T> holder = cv::makePtr<T>();
            try {
                // Both refusals have to precede the reader, because opening and parsing the file
                // is what they are there to prevent.
                refuseSpecialFile(fileName);
                refuseDeepStorage(fileName);
                field::read<T>(fileName, holder->value);
            } catch (const FieldReadError&) {
                // FieldReadError is itself a std::exception, so without this earlier handler an
                // error from refuseDeepStorage would be wrapped again and name the file twice.
                throw;
            } catch (const std::exception& e) {
                throw FieldReadError(fileName, e.what());
            } catch (...) {
                throw FieldReadError(fileName, "unknown exception");
            }
            cached = holder;
        }
        // The cast relies on row T::registerIndex receiving only holders made as T, which is how
        // both this function and set fill it.
        value = static_cast<const T&>(*cached).value;
    }

    // get with the capture folder given.
    template <typename T>
    static void load(CachedDataset& dataset, size_t index, bool useSubset, const std::string& folder,
                     typename T::ValueType& value) {
        fetch<T>(dataset, globalIndex<T>(dataset, index, useSubset), &folder, value);
    }

    // write with the capture folder given (null: the Path value). The index rule and the file
    // name raise; loading and writing failures are logged and told by the outcome.
    template <typename T>
    static WriteOutcome write(CachedDataset& dataset, size_t index, bool useSubset, const std::string& folder,
                              const std::string* captureFolderValue) {
        const size_t frame = globalIndex<T>(dataset, index, useSubset);
        const std::string capture = captureFolderValue ? *captureFolderValue : captureFolder(dataset);
        // Only the target name depends on `folder`; loading below uses `capture`. For frame 7 and
        // folder "out", the value is read from the capture folder and written under "out" with
        // number 7.
        const std::string fileName = getFilenameFromMask(T::filenamesMask, frame, folder.empty() ? capture : folder);
        typename T::ValueType value = defaultFieldValue<typename T::ValueType>();
        try {
            fetch<T>(dataset, frame, &capture, value);
        } catch (...) {
            // The failure ends here as an outcome, so one unreadable frame does not stop an
            // export. The kNotLoaded result keeps it out of writeAll's count.
            LOG(WARNING) << "didn't write data to " << fileName;
            return kNotLoaded;
        }
        try {
            // A writer that returns false gives the same outcome as one that raises, but without
            // the warning below.
            return field::write<T>(fileName, value) ? kWritten : kNotWritten;
        } catch (...) {
            LOG(WARNING) << "didn't write data to " << fileName;
            return kNotWritten;
        }
    }

    // How many values getAll and writeAll run over.
    template <typename T>
    static size_t valuesCount(const CachedDataset& dataset, bool useSubset) {
        checkInitialised(dataset);
        const size_t count = T::instancesPerFrame == 0 ? 1
                             : useSubset             ? dataset.datasetSubset.size()
                                                     : dataset.fields[static_cast<size_t>(T::registerIndex)].size();
        // cv::Range holds int bounds, and both callers cast this count to int.
        CHECK(count <= static_cast<size_t>(INT_MAX)) << "too many frames for one loop";
        return count;
    }

    // Per position of a loop over the subset, 1 where an earlier position names the same frame:
    // those run after the loop, so that no two workers share a slot or a file.
    template <typename T>
    static std::vector<unsigned char> repeatedFrames(const CachedDataset& dataset, size_t count, bool useSubset) {
        std::vector<unsigned char> repeated(count, 0);
        // Without the subset the positions are the frame numbers themselves, and a unique field
        // has a single position, so nothing can repeat.
        if (!useSubset || T::instancesPerFrame == 0) return repeated;
        std::unordered_set<size_t> seen;
        // insert reports false for a frame already seen: the subset {5, 3, 5, 5} gives {0, 0, 1,
        // 1}, leaving the first occurrence to the parallel loop.
        for (size_t i = 0; i < count; ++i) repeated[i] = seen.insert(dataset.datasetSubset[i]).second ? 0 : 1;
        return repeated;
    }

    // "position p: message" of the first failure marked in `flags` (0 or kFailed entries).
    static std::string firstFailure(const std::vector<unsigned char>& flags, unsigned char failed,
                                    const std::vector<std::string>& messages);
};

// Goes through the Depth16U slot, so Depth32F's own slot is never filled here and the conversion
// runs on each call. A full specialisation in a header has to be inline, or the files that include
// it would define it more than once.
template <>
inline void CachedDatasetAccess::fetch<field::Depth32F>(CachedDataset& dataset, size_t globalIndex,
                                                        const std::string* folder, cv::Mat& value) {
    cv::Mat depth16U;
    fetch<field::Depth16U>(dataset, globalIndex, folder, depth16U);
    value = depth2float(depth16U);
}

// Loads positions of one field; a failed position gets flag 0 and its message, and ends its stripe.
template <typename T>
class GetLoopBody : public cv::ParallelLoopBody {
public:
    // The pointers refer to locals and arguments of getAll, so the body must not outlive that
    // call.
    GetLoopBody(CachedDataset* dataset, const bool* useSubset, std::vector<typename T::ValueType>* values,
                std::vector<unsigned char>* isImportSuccessful, const std::string* folder,
                const std::vector<unsigned char>* repeated, std::vector<std::string>* messages)
        : dataset(dataset),
          useSubset(useSubset),
          values(values),
          isImportSuccessful(isImportSuccessful),
          folder(folder),
          repeated(repeated),
          messages(messages) {}
    ~GetLoopBody() override {}

    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            const size_t at = static_cast<size_t>(i);
            if ((*repeated)[at]) continue;
            // One failure already dooms the whole getAll, so the rest of the stripe is not read.
            // The positions left out keep their 255 flag and an unfilled value.
            if (!loadOne(at)) return;
        }
    }

    // No exception leaves a worker: the caller reports the flags after the loop.
    bool loadOne(size_t at) const {
        // Also called directly by getAll for repeated positions, with the same reporting through
        // flag and message.
        try {
            CachedDatasetAccess::load<T>(*dataset, at, *useSubset, *folder, (*values)[at]);
            return true;
        } catch (const std::exception& e) {
            (*messages)[at] = e.what();
        } catch (...) {
            (*messages)[at] = "unknown exception";
        }
        (*isImportSuccessful)[at] = 0;
        return false;
    }

private:
    CachedDataset* dataset;
    const bool* useSubset;
    std::vector<typename T::ValueType>* values;
    std::vector<unsigned char>* isImportSuccessful;
    const std::string* folder;
    const std::vector<unsigned char>* repeated;
    std::vector<std::string>* messages;
};

// Writes positions of one field; each gets its outcome, kFailed with a message when its index or
// file name failed.
template <typename T>
class WriteLoopBody : public cv::ParallelLoopBody {
public:
    // `folder` is copied into the body, while the other arguments stay with writeAll and must live
    // until its loop ends.
    WriteLoopBody(CachedDataset* dataset, const bool* useSubset, const std::string& folder,
                  const std::string* captureFolder, const std::vector<unsigned char>* repeated,
                  std::vector<unsigned char>* outcomes, std::vector<std::string>* messages)
        : dataset(dataset),
          useSubset(useSubset),
          folder(folder),
          captureFolder(captureFolder),
          repeated(repeated),
          outcomes(outcomes),
          messages(messages) {}
    ~WriteLoopBody() override {}

    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            const size_t at = static_cast<size_t>(i);
            // The first position naming this frame writes the file, so a repeat has nothing left
            // to do and keeps kNotAttempted.
            if ((*repeated)[at]) continue;
            // Unlike GetLoopBody, a failed position does not end the stripe: the remaining frames
            // are still written, and writeAll raises the failure afterwards.
            try {
                (*outcomes)[at] = CachedDatasetAccess::write<T>(*dataset, at, *useSubset, folder, captureFolder);
            } catch (const std::exception& e) {
                (*outcomes)[at] = CachedDatasetAccess::kFailed;
                (*messages)[at] = e.what();
            } catch (...) {
                (*outcomes)[at] = CachedDatasetAccess::kFailed;
                (*messages)[at] = "unknown exception";
            }
        }
    }

private:
    CachedDataset* dataset;
    const bool* useSubset;
    std::string folder;
    const std::string* captureFolder;
    const std::vector<unsigned char>* repeated;
    std::vector<unsigned char>* outcomes;
    std::vector<std::string>* messages;
};

// The null folder makes fetch look up the Path value itself, and only if the slot turns out to be
// empty.
template <typename T>
void CachedDataset::get(size_t index, typename T::ValueType& value, bool useSubset) {
    CachedDatasetAccess::fetch<T>(*this, CachedDatasetAccess::globalIndex<T>(*this, index, useSubset), nullptr,
                                  value);
}

template <typename T>
void CachedDataset::get(typename T::ValueType& value) {
    // Checked before the log line below, because instancesPerFrame is -1 until registration and
    // would make even a unique field look like a per-frame one.
    CachedDatasetAccess::checkInitialised(*this);
    if (T::instancesPerFrame != 0) LOG(ERROR) << "index is not specified";
    get<T>(0, value, false);
}

template <typename T>
void CachedDataset::set(size_t index, const typename T::ValueType& value, bool useSubset) {
    const size_t globalIndex = CachedDatasetAccess::globalIndex<T>(*this, index, useSubset);
    cv::Ptr<FieldInterface>& cached = CachedDatasetAccess::slot(*this, T::registerIndex, globalIndex);
    // An existing holder is reused and its value overwritten, so set also replaces a value that
    // was loaded from a file.
    if (cached.empty()) cached = cv::makePtr<T>();
    static_cast<T&>(*cached).value = value;
}

template <typename T>
void CachedDataset::set(const typename T::ValueType& value) {
    CachedDatasetAccess::checkInitialised(*this);
    if (T::instancesPerFrame != 0) LOG(ERROR) << "index is not specified";
    set<T>(0, value, false);
}

template <typename T>
void CachedDataset::release(size_t index, bool useSubset) {
    const size_t globalIndex = CachedDatasetAccess::globalIndex<T>(*this, index, useSubset);
    cv::Ptr<FieldInterface>& cached = CachedDatasetAccess::slot(*this, T::registerIndex, globalIndex);
    if (cached.empty()) return;
    cached.release();
    CHECK(fields[T::registerIndex][globalIndex].empty());
}

template <typename T>
bool CachedDataset::write(size_t index, bool useSubset, const std::string& folder) {
    // Reduces the outcome to a bool: a value that could not be loaded and one that could not be
    // written both give false.
    return CachedDatasetAccess::write<T>(*this, index, useSubset, folder, nullptr) == CachedDatasetAccess::kWritten;
}

template <typename T>
size_t CachedDataset::writeAll(bool useSubset, const std::string& folder) {
    const size_t count = CachedDatasetAccess::valuesCount<T>(*this, useSubset);
    // Each worker gets this one copy by pointer, for loading as well as for naming files when
    // `folder` is empty.
    const std::string capture = CachedDatasetAccess::requireCaptureFolder(*this);
    const std::vector<unsigned char> repeated = CachedDatasetAccess::repeatedFrames<T>(*this, count, useSubset);
    // One byte per position lets workers store outcomes without locking, since each writes only
    // its own element.
    std::vector<unsigned char> outcomes(count, CachedDatasetAccess::kNotAttempted);
    std::vector<std::string> messages(count);
    cv::parallel_for_(cv::Range(0, static_cast<int>(count)),
                      WriteLoopBody<T>(this, &useSubset, folder, &capture, &repeated, &outcomes, &messages));
    // For the outcomes written, not written, failed and not loaded, both counts are 1, and the
    // check below then raises instead of returning the 1.
    size_t notWritten = 0, failedFrames = 0;
    for (unsigned char outcome : outcomes) {
        notWritten += outcome == CachedDatasetAccess::kNotWritten ? 1 : 0;
        failedFrames += outcome == CachedDatasetAccess::kFailed ? 1 : 0;
    }
    // Raised only after the loop, so files written for the other frames stay on disk.
    CHECK(failedFrames == 0) << failedFrames << " of " << count << " frames not written, first at "
                             << CachedDatasetAccess::firstFailure(outcomes, CachedDatasetAccess::kFailed, messages);
    return notWritten;
}

template <typename T>
void CachedDataset::getAll(std::vector<typename T::ValueType>& values, bool useSubset) {
    using cv::countNonZero;
    const size_t valuesCount = CachedDatasetAccess::valuesCount<T>(*this, useSubset);
    const std::string folder = CachedDatasetAccess::requireCaptureFolder(*this);
    const std::vector<unsigned char> repeated = CachedDatasetAccess::repeatedFrames<T>(*this, valuesCount, useSubset);
    // Sized before the loop because workers assign to elements by position; growing the vector
    // inside it would move elements under other threads.
    values.resize(valuesCount);
    // An empty subset or a dataset without frames counts as success and leaves `values` empty,
    // though the capture folder is still required above.
    if (valuesCount == 0) return;
    // Positions start as successful and only a failure clears the flag. Whole bytes matter here:
    // the packed bits of std::vector<bool> could not be written from several threads at once.
    std::vector<unsigned char> isImportSuccessful(valuesCount, 255);
    std::vector<std::string> messages(valuesCount);
    const GetLoopBody<T> body(this, &useSubset, &values, &isImportSuccessful, &folder, &repeated, &messages);
    cv::parallel_for_(cv::Range(0, static_cast<int>(valuesCount)), body);
    // Runs on the calling thread once the workers are done. The first occurrence has normally
    // filled the slot by now, so the repeat is copied from the cache; after a failure the file is
    // tried again. The result can be ignored because loadOne clears the flag itself.
    for (size_t i = 0; i < valuesCount; ++i) {
        if (repeated[i]) body.loadOne(i);
    }
    // A single cleared flag is enough to fail: with 5 positions and one failure the count is 4,
    // not 5. Positions skipped after a failure still count as non-zero, so the sum does not tell
    // how many values were loaded.
    CHECK(static_cast<size_t>(countNonZero(cv::Mat(isImportSuccessful))) == valuesCount)
        << "first failure at " << CachedDatasetAccess::firstFailure(isImportSuccessful, 0, messages);
}

// Instantiations, one line per field in the file that holds its reader and writer.
#define PLENMOR_CACHED_FIELD(T)                                                      \
    template void CachedDataset::get<T>(size_t, T::ValueType&, bool);                \
    template void CachedDataset::get<T>(T::ValueType&);                              \
    template void CachedDataset::release<T>(size_t, bool);                           \
    template bool CachedDataset::write<T>(size_t, bool, const std::string&);         \
    template size_t CachedDataset::writeAll<T>(bool, const std::string&)
// Kept apart from the macro above so that a field's file asks for getAll only where it is wanted;
// the camera fields, for instance, do without it.
#define PLENMOR_CACHED_FIELD_GET_ALL(T) \
    template void CachedDataset::getAll<T>(std::vector<T::ValueType>&, bool)
