/*
 * Reads and writes small OpenCV storages that hold one value each. A reader opens the storage,
 * picks a node and converts it according to what is stored there. The failure policy differs: the
 * volume size and face readers log and return a fixed value when the file does not open, the plane
 * reader fails a check, and the writer reports through its result.
 */
#include "capture/description/single_value_files.h"

#include "capture/description/file_storage_values.h"
#include "capture/names/capture_filenames.h"
#include "foundation/check.h"
#include "foundation/cv_assert.h"
#include "foundation/regular_files.h"

#include <vector>

namespace {

// Joining an empty folder with a slash would give "/name", a path in the root directory, so the
// bare name is returned instead.
std::string inFolderOrBare(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

}  // namespace

cv::Vec3f importVolumeSizeFromFilename(const std::string& path) {
    cv::Vec3f volumeSize(1, 1, 1);
    const cv::FileStorage fs = openStorageForReading(path);
    if (!fs.isOpened()) {
        LOG(ERROR) << "Cannot import volume size";
        return volumeSize;
    }
    const cv::FileNode node = fs["volume_size"];
    // OpenCV keeps integers and reals apart: "2.5" gives (2.5, 2.5, 2.5), but a plain "2" is an
    // integer node, reaches the last branch and leaves (1, 1, 1).
    if (node.isReal()) {
        const float v = static_cast<float>(node);
        volumeSize = cv::Vec3f(v, v, v);
    } else if (node.isSeq()) {
        const std::vector<double> numbers = readNumbers(node);
        volumeSize = numbers.size() == 3 ? cv::Vec3f(static_cast<float>(numbers[0]), static_cast<float>(numbers[1]),
                                                     static_cast<float>(numbers[2]))
                                         : cv::Vec3f(0, 0, 0);
    } else {
        LOG(ERROR) << "unknown format of volume size";
    }
    return volumeSize;
}

cv::Vec3f importVolumeSize(const std::string& folder) {
    return importVolumeSizeFromFilename(inFolderOrBare(folder, capture_names::kVolumeSize));
}

bool exportVolumeSize(const std::string& path, const cv::Vec3f& volumeSize) {
    // This has to precede the storage, whose constructor already opens the path for writing.
    if (!isWritableFilePath(path)) return false;
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    if (!fs.isOpened()) return false;
    // The file is finished and closed by the destructor of fs on return.
    fs << "volume_size" << volumeSize;
    return true;
}

cv::Rect importOnlineFace(const std::string& folder) {
    const std::string path = inFolderOrBare(folder, capture_names::kOnlineFace);
    const cv::FileStorage fs = openStorageForReading(path);
    if (!fs.isOpened()) {
        LOG(ERROR) << "Cannot import online face from " << path;
        return cv::Rect(0, 0, 0, 0);
    }
    return readRectangle(fs["face"]);
}

namespace field {

void read(const std::string& fileName, cv::Vec4f& value) {
    const cv::FileStorage fs = openStorageForReading(fileName);
    CHECK(fs.isOpened()) << "cannot open the file: " << fileName;
    const cv::FileNode node = firstTopLevelNode(fs);
    if (node.isSeq()) {
        const std::vector<double> numbers = readNumbers(node);
        value = numbers.size() == 4 ? cv::Vec4f(static_cast<float>(numbers[0]), static_cast<float>(numbers[1]),
                                                static_cast<float>(numbers[2]), static_cast<float>(numbers[3]))
                                    : cv::Vec4f(0, 0, 0, 0);
    } else if (node.isMap()) {
        // OpenCV stores a matrix as a map of its size, type and data, so this branch takes the
        // form that exportDataset writes, a 4 x 1 float matrix.
        cv::Mat matrix;
        readStoredMatrix(node, matrix);
        CV_Assert(matrix.channels() == 1 && matrix.total() == 4 && (matrix.rows == 1 || matrix.cols == 1));
        cv::Mat asFloat;
        // The conversion allocates a new continuous matrix, so the four elements can be read
        // through one pointer for a row and a column alike.
        matrix.convertTo(asFloat, CV_32F);
        value = cv::Vec4f(asFloat.ptr<float>()[0], asFloat.ptr<float>()[1], asFloat.ptr<float>()[2],
                          asFloat.ptr<float>()[3]);
    } else {
        LOG(ERROR) << "unknown format of plane coeffs";
    }
}

}  // namespace field
