/*
 * Checks the stated shape of the stored matrices in a file, then hands the file to the core
 * reader, which parses it again from the start. Each list of key paths has to cover the matrices
 * its core reader loads, because one left out would be allocated unchecked.
 */
#include "capture/dataset/checked_core_readers.h"

#include "capture/description/file_storage_values.h"
#include "foundation/regular_files.h"

#include <vector>

namespace {

using KeyPath = std::vector<const char*>;

void checkStoredMatrices(const std::string& fileName, const std::vector<KeyPath>& places) {
    cv::FileStorage fs = openStorageForReading(fileName);
    if (!fs.isOpened()) return;  // the core reader reports it in its own words
    for (const KeyPath& place : places) {
        cv::FileNode node = fs.root();
        // A step from anything but a map gives an empty node, and later steps keep it empty, so a
        // file without "pose" passes through {"camera", "pose", "rvec"} without an error here.
        for (const char* key : place) node = node.isMap() ? node[key] : cv::FileNode();
        cv::Mat matrix;
        readStoredMatrix(node, matrix);
    }
}

}  // namespace

void readCheckedCamera(const std::string& fileName, PinholeCamera& camera) {
    checkStoredMatrices(fileName, {{"camera", "K"}, {"camera", "D"}, {"camera", "pose", "rvec"}, {"camera", "pose", "tvec"}});
    camera.read(fileName);
}

void readCheckedRigidPose(const std::string& fileName, PoseRT& pose) {
    checkStoredMatrices(fileName, {{"rvec"}, {"tvec"}, {"pose"}});
    pose.read(fileName);
}

void readCheckedPose(const std::string& fileName, Pose& pose) {
    checkStoredMatrices(fileName, {{"rigidPoses"}, {"separatingPlanes"}, {"meanRigidPose"}, {"rvec"}, {"tvec"}, {"pose"}});
    pose.read(fileName);
}
