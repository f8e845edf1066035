/*
 * Loads a capture folder into caller-supplied containers and writes such containers back to a
 * folder, with null pointers marking the items that are not wanted. Loading settles the frame list
 * first, sizes the containers to it and fills them in a parallel loop. The workers only record
 * failures in a shared flag vector, which the calling thread turns into a single error. Saving
 * compares the list lengths before it touches the disk, writes the frames one after another, then
 * the frame list, and then the items that exist once per capture.
 */
#include "capture/import/whole_capture.h"

#include "capture/description/file_storage_values.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"
#include "foundation/cv_assert.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// The path, unless a writer opening it would wait or never end (a FIFO, a device).
const std::string& writablePath(const std::string& filename) {
    if (!isWritableFilePath(filename)) {
        cv::error(cv::Error::StsError, "Cannot write the file " + filename + ": not a regular file", "exportDataset",
                  __FILE__, __LINE__);
    }
    return filename;
}

void writeImage(const std::string& filename, const cv::Mat& image) {
    // imwrite can report failure by returning false, and raising here stops the export before the
    // frame list is written.
    if (!cv::imwrite(writablePath(filename), image)) {
        cv::error(cv::Error::StsError, "Cannot write the image " + filename, "exportDataset", __FILE__, __LINE__);
    }
}

// The count checks let an empty list given before a longer one pass; it has no element for
// the frames the others hold.
void checkListLength(const char* name, size_t size, size_t framesCount) {
    if (size != framesCount) {
        cv::error(cv::Error::StsUnmatchedSizes,
                  std::string(name) + " holds " + std::to_string(size) + " elements for " +
                      std::to_string(framesCount) + " frames",
                  "exportDataset", __FILE__, __LINE__);
    }
}

cv::FileStorage openForWriting(const std::string& filename) {
    cv::FileStorage fs(writablePath(filename), cv::FileStorage::WRITE);
    if (!fs.isOpened()) {
        cv::error(cv::Error::StsError, "Cannot open the file " + filename, "exportDataset", __FILE__, __LINE__);
    }
    // The file is finished when the caller's storage goes out of scope, so the plane and face
    // blocks of exportDataset need no explicit release.
    return fs;
}

}  // namespace

// The body works through the pointers it is given, so what they point to must outlive the loop. A
// null output is skipped, but the importer, the indices and the flags are used without a test and
// must be set.
LoadDataLoopBody::LoadDataLoopBody(const TODBaseImporter* importer, const std::vector<int>* indices,
                                   std::vector<cv::Mat>* images, std::vector<cv::Mat>* depths,
                                   std::vector<cv::Mat>* masks_object, std::vector<cv::Mat>* masks_supportPlane,
                                   std::vector<Pose>* poses, std::vector<cv::Mat>* normals,
                                   std::vector<unsigned char>* isImportSuccessful)
    : importer(importer),
      indices(indices),
      images(images),
      depths(depths),
      masks_object(masks_object),
      masks_supportPlane(masks_supportPlane),
      poses(poses),
      normals(normals),
      isImportSuccessful(isImportSuccessful) {}

LoadDataLoopBody::~LoadDataLoopBody() = default;

void LoadDataLoopBody::operator()(const cv::Range& range) const {
    for (int p = range.start; p < range.end; ++p) {
        // Position and frame number are different things: for frames {4, 9}, p = 1 loads the files
        // of frame 9 into element 1. An iteration writes only to its own position, so ranges can
        // run side by side without a lock, provided that the lists already have their full size.
        const size_t at = static_cast<size_t>(p);
        const int k = (*indices)[at];
        // Any failure, an OpenCV error or a failed check of the pose reader, marks the frame;
        // the call reports it after the loop, and no exception may leave a worker thread.
        try {
            // The first failure skips the frame's remaining items, whose elements then keep what
            // they held before.
            if (images) importer->importBGRImage(k, (*images)[at]);
            if (depths) importer->importDepth(k, (*depths)[at]);
            if (masks_object) importer->importMask_object(k, (*masks_object)[at]);
            if (masks_supportPlane) importer->importMask_supportPlane(k, (*masks_supportPlane)[at]);
            if (poses) importer->importGroundTruth(k, (*poses)[at], false, nullptr, false);
            if (normals) importer->importNormals(k, (*normals)[at]);
        } catch (...) {
            (*isImportSuccessful)[at] = 0;
        }
    }
}

void importDataset(const std::string& datasetFolder, PinholeCamera* bgrCamera, PinholeCamera* depthCamera,
                   PoseRT* extrinsics, std::vector<cv::Mat>* images, std::vector<cv::Mat>* depths,
                   std::vector<cv::Mat>* masks_object, std::vector<cv::Mat>* masks_supportPlane,
                   std::vector<Pose>* poses, cv::Vec4f* planeCoeffs, std::vector<int>* testIndices,
                   std::vector<cv::Mat>* normals, cv::Rect* face, const TODBaseImporterParams& params) {
    CV_Assert(!datasetFolder.empty());
    const TODBaseImporter importer(datasetFolder, params);
    std::vector<int> frames;
    // Any per-frame output needs the frame list, and so does testIndices alone. The colour camera
    // is read in the same call, before the list.
    if (images || depths || masks_object || masks_supportPlane || poses || normals || testIndices) {
        importer.importAllData(nullptr, nullptr, bgrCamera, nullptr, &frames, nullptr);
        if (frames.empty()) cv::error(cv::Error::StsAssert, "!testIndices.empty()", CV_Func, __FILE__, __LINE__);
    } else if (bgrCamera) {
        // Without per-frame outputs the frame list is not read, so a camera can be loaded from a
        // capture that has no frames.
        importer.importBgrCamera(*bgrCamera);
    }
    if (depthCamera) importer.importDepthCamera(*depthCamera);
    if (extrinsics) importer.importExtrinsics(*extrinsics);

    const size_t n = frames.size();
    // All lists get their final size here, because growing a vector inside the parallel loop would
    // move elements that other threads are writing. When only single items were asked for, n is 0
    // and none of these pointers is set.
    if (images) images->resize(n);
    if (poses) poses->resize(n);
    if (depths) depths->resize(n);
    if (masks_object) masks_object->resize(n);
    if (masks_supportPlane) masks_supportPlane->resize(n);
    if (testIndices) *testIndices = frames;
    if (normals) normals->resize(n);

    if (n > 0) {
        // Whole bytes are used because neighbouring elements of std::vector<bool> share memory and
        // could not be written from several threads. A frame counts as loaded until a worker sets
        // its flag to 0.
        std::vector<unsigned char> isImportSuccessful(n, 255);
        cv::parallel_for_(cv::Range(0, static_cast<int>(n)),
                          LoadDataLoopBody(&importer, &frames, images, depths, masks_object, masks_supportPlane,
                                           poses, normals, &isImportSuccessful));
        // One failed frame fails the whole call. By then the caller's lists have been resized and
        // hold the frames that did load.
        const size_t loaded = static_cast<size_t>(
            std::count_if(isImportSuccessful.begin(), isImportSuccessful.end(), [](unsigned char f) { return f != 0; }));
        if (loaded != n) {
            cv::error(cv::Error::StsAssert, "countNonZero(Mat(isImportSuccessful)) == testIndices.size()", CV_Func,
                      __FILE__, __LINE__);
        }
    }

    if (planeCoeffs) importer.importPlane(*planeCoeffs);
    // A missing face file is only logged and leaves `*face` as it was, while a plane file that
    // does not open fails a check in field::read.
    if (face) {
        const std::string path = datasetFolder + "/" + params.faceFilename;
        const cv::FileStorage fs = openStorageForReading(path);
        if (fs.isOpened()) {
            *face = readRectangle(firstTopLevelNode(fs));
        } else {
            LOG(ERROR) << "Cannot open the file " << path;
        }
    }
}

void exportDataset(const std::string& datasetFolder, const PinholeCamera* bgrCamera, const PinholeCamera* depthCamera,
                   const PoseRT* extrinsics, const std::vector<cv::Mat>* rgbaImages,
                   const std::vector<cv::Mat>* depths, const std::vector<cv::Mat>* masks_object,
                   const std::vector<cv::Mat>* masks_supportPlane, const std::vector<Pose>* poses_cam2global,
                   const cv::Vec4f* planeCoeffs, std::vector<int>* testIndices, const cv::Rect* face,
                   const TODBaseImporterParams& params) {
    // The count is taken over from list to list, and 0 means not known yet. Lists of 3 and 2 fail
    // the assertion at the second one. These checks come before the folder is created, so a
    // mismatch writes nothing.
    size_t framesCount = rgbaImages ? rgbaImages->size() : 0;
    if (depths) {
        CV_Assert(framesCount == 0 || framesCount == depths->size());
        framesCount = depths->size();
    }
    if (masks_object) {
        CV_Assert(framesCount == 0 || framesCount == masks_object->size());
        framesCount = masks_object->size();
    }
    if (masks_supportPlane) {
        CV_Assert(framesCount == 0 || framesCount == masks_supportPlane->size());
        framesCount = masks_supportPlane->size();
    }
    if (poses_cam2global) {
        CV_Assert(framesCount == 0 || framesCount == poses_cam2global->size());
        framesCount = poses_cam2global->size();
    }
    if (testIndices) {
        CV_Assert(framesCount == 0 || framesCount == testIndices->size());
        framesCount = testIndices->size();
    }
    // With 0 images and 3 depths the assertion above passes, since the count is still 0, and
    // becomes 3; the images are then refused here. testIndices needs no second look, because it is
    // the last to set the count.
    if (rgbaImages) checkListLength("rgbaImages", rgbaImages->size(), framesCount);
    if (depths) checkListLength("depths", depths->size(), framesCount);
    if (masks_object) checkListLength("masks_object", masks_object->size(), framesCount);
    if (masks_supportPlane) checkListLength("masks_supportPlane", masks_supportPlane->size(), framesCount);
    if (poses_cam2global) checkListLength("poses_cam2global", poses_cam2global->size(), framesCount);
    const std::string& F = datasetFolder;
    if (!doesDirectoryExist(F)) makeDirectoryWithParents(F);

    if (framesCount > 0) {
        std::string frameList;
        for (size_t i = 0; i < framesCount; ++i) {
            // Without testIndices the files are numbered from 0. A number that occurs twice makes
            // the later frame overwrite the files of the earlier one, and importTestIndices skips
            // negative numbers when the list is read back.
            const int k = testIndices ? (*testIndices)[i] : static_cast<int>(i);
            if (rgbaImages) {
                const cv::Mat& image = (*rgbaImages)[i];
                // This shares the caller's pixels, but the conversion to three channels needs
                // another matrix type and allocates a new buffer, so the caller's image is not
                // changed.
                cv::Mat bgr = image;
                if (image.channels() == 4) {
                    cv::cvtColor(image, bgr, cv::COLOR_RGBA2BGR);
                } else {
                    // A three-channel image is written as it stands, so it must already be in the
                    // blue, green, red order that imwrite expects.
                    CV_Assert((*rgbaImages)[i].channels() == 3);
                }
                writeImage(frameFilename(params.bgrImageFilenamesMask, k, F), bgr);
            }
            // The depth mask must end in an extension that imwrite can encode. The ".gz" storages
            // that importDepth also reads are not produced here.
            if (depths) writeImage(frameFilename(params.depthFilenamesMask, k, F), depth2ushort((*depths)[i]));
            if (masks_object) writeImage(frameFilename(params.maskObjectFilenamesMask, k, F), (*masks_object)[i]);
            if (masks_supportPlane) {
                writeImage(frameFilename(params.maskSupportPlaneFilenamesMask, k, F), (*masks_supportPlane)[i]);
            }
            if (poses_cam2global) {
                (*poses_cam2global)[i].write(writablePath(frameFilename(params.poseFilenamesMask, k, F)));
            }
            frameList += std::to_string(k) + "\n";
        }
        // The list is replaced after the last frame has been written, so an error in the loop
        // leaves an earlier list in place. Its order is that of the lists given, and
        // importTestIndices reads it back in that order. With no frames, an existing list is not
        // touched.
        const std::string listPath = F + "/testImages.txt";
        if (!replaceFileContents(listPath, frameList)) {
            cv::error(cv::Error::StsError, "Cannot write the file " + listPath, CV_Func, __FILE__, __LINE__);
        }
    }

    if (planeCoeffs) {
        cv::FileStorage fs = openForWriting(F + "/" + params.planeFilename);
        // The four coefficients become a 4 x 1 matrix, which is stored as a map and read back by
        // the matrix branch of field::read.
        fs << "planeCoeffs" << cv::Mat(*planeCoeffs, true);
    }
    if (bgrCamera) bgrCamera->write(writablePath(F + "/" + capture_names::kBgrCamera));
    if (depthCamera) depthCamera->write(writablePath(F + "/" + params.depthCameraFilename));
    if (extrinsics) extrinsics->write(writablePath(F + "/" + params.extrinsicsFilename));
    if (face) {
        cv::FileStorage fs = openForWriting(F + "/" + params.faceFilename);
        // "[:" opens a sequence written on one line. importDataset reads the first top-level node
        // whatever its key, so the rectangle has to stay first in the file.
        fs << "face" << "[:" << face->x << face->y << face->width << face->height << "]";
    }
}
