/*
 * Builds the paths of a capture folder's files and loads them into caller-supplied objects. The
 * members that take a frame number turn it into a file name and hand over to static overloads that
 * take a full name and do the reading and checking. Frame numbers come from a list file or,
 * without one, from the names found in the folder. Poses can also be moved by an offset stored
 * next to them, and that file is opened only when a caller asks for it.
 */
#include "capture/import/tod_base_importer.h"

#include "capture/description/file_storage_values.h"
#include "capture/description/single_value_files.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"
#include "foundation/cv_assert.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace {

const char kOffsetFilename[] = "offset.xml";

}  // namespace

TODBaseImporter::TODBaseImporter(const TODBaseImporterParams& params) : params(params) {}

// The parent is reached by appending "/../" to the text, so the capture folder itself has to exist
// for the registration mask to be found.
TODBaseImporter::TODBaseImporter(const std::string& folder, const TODBaseImporterParams& params)
    : params(params), baseFolder(folder + "/../"), testFolder(folder) {}

TODBaseImporter::TODBaseImporter(const std::string& baseFolder, const std::string& testFolder,
                                 const TODBaseImporterParams& params)
    : params(params), baseFolder(baseFolder), testFolder(testFolder) {}

std::string TODBaseImporter::inTestFolder(const std::string& name) const { return testFolder + "/" + name; }

std::string TODBaseImporter::keyframeFilename(int index, const char* suffix) const {
    std::ostringstream name;
    // The width is a minimum: 7 gives "image_00007" and 123456 gives "image_123456", uncut.
    name << testFolder << "/image_" << std::setw(5) << std::setfill('0') << index << suffix;
    return name.str();
}

void TODBaseImporter::importBgrCamera(PinholeCamera& camera) const {
    importBgrCamera(inTestFolder(params.bgrCameraFilename), camera);
}

void TODBaseImporter::importDepthCamera(PinholeCamera& camera) const {
    camera.read(inTestFolder(params.depthCameraFilename));
}

void TODBaseImporter::importExtrinsics(PoseRT& extrinsics) const {
    extrinsics.read(inTestFolder(params.extrinsicsFilename));
}

void TODBaseImporter::importPlane(cv::Vec4f& plane) const { field::read(inTestFolder(params.planeFilename), plane); }

void TODBaseImporter::importOffset(PoseRT& offset) const { offset.read(inTestFolder(kOffsetFilename)); }

void TODBaseImporter::importRegistrationMask(cv::Mat& registrationMask) const {
    importRegistrationMask(baseFolder + "/registrationMask.png", registrationMask);
}

void TODBaseImporter::importTestIndices(std::vector<int>& indices, const std::string& mask) const {
    indices.clear();
    const std::string path = inTestFolder("testImages.txt");
    // Only a missing list leads to the scan of the folder, and `mask` matters only there. A list
    // that exists but cannot be opened is an error, so it is not silently replaced by the scan.
    if (!doesFileExist(path)) {
        importAllTestIndices(indices, mask);
        return;
    }
    std::ifstream list;
    if (isRegularFile(path)) list.open(path);
    if (!list.is_open()) cv::error(cv::Error::StsError, "Cannot open the file " + path, CV_Func, __FILE__, __LINE__);
    int index = -1;
    while (list >> index) {
        // A list of 3, 7, -1, 7 and then "stop" gives 3, 7, 7 and the warning below.
        if (index >= 0) indices.push_back(index);
        index = -1;
    }
    // Extraction that stops before the end of the file has met a word that is no int or does not
    // fit one. The numbers read so far are kept.
    if (!list.eof()) LOG(WARNING) << "frame list " << path << " ends at a token that is not a frame number";
}

void TODBaseImporter::importAllTestIndices(std::vector<int>& indices, const std::string& mask) const {
    indices.clear();
    std::string filenameMask = mask;
    if (filenameMask.empty()) {
        LOG(INFO) << "using this filename mask to generate indices: " << params.poseFilenamesMask;
        filenameMask = params.poseFilenamesMask;
    }
    // The mask is checked once, before any name is scanned with it.
    checkFrameMask(filenameMask);
    std::vector<std::string> names;
    // The order is that of the names, not of the numbers: with unpadded names, frame 10 comes
    // before frame 9.
    listFilesInDirectory(testFolder + "/", names);
    for (const std::string& name : names) {
        int index = 0;
        if (scanFrameNumber(name, filenameMask, index)) indices.push_back(index);
    }
}

void TODBaseImporter::importBGRImage(int index, cv::Mat& image) const {
    importBGRImage(frameFilename(params.bgrImageFilenamesMask, index, testFolder), image);
}

void TODBaseImporter::importDepth(int index, cv::Mat& depth) const {
    const std::string filename = frameFilename(params.depthFilenamesMask, index, testFolder);
    // The static overload returns false for a file it cannot open or decode, and here that becomes
    // an exception, so a normal return means that the depth was loaded.
    if (!importDepth(filename, depth)) {
        cv::error(cv::Error::StsError, "Cannot import depth from " + filename, CV_Func, __FILE__, __LINE__);
    }
}

void TODBaseImporter::importNormals(int index, cv::Mat& normals) const {
    importNormals(frameFilename(params.normalsFilenamesMask, index, testFolder), normals);
}

void TODBaseImporter::importMask_object(int index, cv::Mat& mask) const {
    importMask(frameFilename(params.maskObjectFilenamesMask, index, testFolder), mask);
}

void TODBaseImporter::importMask_supportPlane(int index, cv::Mat& mask) const {
    importMask(frameFilename(params.maskSupportPlaneFilenamesMask, index, testFolder), mask);
}

void TODBaseImporter::importUserMask(int index, cv::Mat& mask) const {
    cv::Mat userMask;
    importBGRImage(keyframeFilename(index, ".png.user_mask.png"), userMask);
    // The caller's matrix is replaced before the checks, so it already holds the image when an
    // assertion raises.
    mask = userMask;
    CV_Assert(userMask.channels() == 1);
    CV_Assert(userMask.type() == CV_8UC1);
}

void TODBaseImporter::importGroundTruth(int index, Pose& pose, bool applyOffset, PoseRT* offset,
                                        bool isKeyframe) const {
    const std::string filename = isKeyframe ? keyframeFilename(index, ".png.pose.yaml.kf")
                                            : frameFilename(params.poseFilenamesMask, index, testFolder);
    pose.read(filename);
    // Returning here lets poses be read from a capture that has no offset.xml.
    if (offset == nullptr && !applyOffset) return;
    PoseRT offsetPose;
    importOffset(offsetPose);
    // The identity goes in as the left factor and the offset as the right one, so the offset acts
    // in the pose's own frame, before the pose.
    if (applyOffset) pose = pose.transformPose(PoseRT(), offsetPose);
    if (offset != nullptr) *offset = offsetPose;
}

void TODBaseImporter::importAllGroundTruth(std::map<int, Pose>& poses) const {
    poses.clear();
    std::vector<int> indices;
    importTestIndices(indices, "");
    for (int index : indices) {
        Pose pose{PoseRT()};
        // Here the offset is applied, while the loader in importDataset asks for the pose as
        // stored. offset.xml is read again for each frame and must exist if the list has any.
        importGroundTruth(index, pose, true, nullptr, false);
        poses[index] = pose;
    }
}

void TODBaseImporter::importAllData(const std::string*, const std::vector<std::string>*, PinholeCamera* bgrCamera,
                                    cv::Mat* registrationMask, std::vector<int>* testIndices, PoseRT* offset) const {
    if (bgrCamera) importBgrCamera(*bgrCamera);
    if (testIndices) importTestIndices(*testIndices, "");
    if (registrationMask) importRegistrationMask(*registrationMask);
    if (offset) importOffset(*offset);
}

void TODBaseImporter::importBgrCamera(const std::string& filename, PinholeCamera& camera) { camera.read(filename); }

bool TODBaseImporter::importDepth(const std::string& filename, cv::Mat& depth) {
    // Three characters cover ".gz" with its dot but "png" without one, and the comparison is
    // case-sensitive. "d_00001.xml.gz" takes the storage branch and "d_00001.png" the image
    // branch.
    const size_t extensionLength = 3;
    CV_Assert(filename.length() > extensionLength);
    const std::string extension = filename.substr(filename.length() - extensionLength);
    if (extension == ".gz") {
        const cv::FileStorage fs = openStorageForReading(filename);
        if (!fs.isOpened()) return false;
        readStoredMatrix(fs["depth_image"], depth);
    } else if (extension == "png") {
        const cv::Mat image = readImageFile(filename, cv::IMREAD_UNCHANGED);
        if (image.empty()) return false;
        depth = depth2float(image);
    } else {
        CV_Assert(false);
    }
    CV_Assert(!depth.empty());
    // A stored matrix is not converted: one of 16-bit integers under "depth_image" fails here.
    CV_Assert(depth.type() == CV_32FC1);
    return true;
}

void TODBaseImporter::importBGRImage(const std::string& filename, cv::Mat& image) {
    // Reading unchanged keeps the file's channels and bit depth, and importMask relies on that to
    // notice a file of the wrong type.
    image = readImageFile(filename, cv::IMREAD_UNCHANGED);
    if (image.empty()) cv::error(cv::Error::StsBadArg, "Cannot read the image " + filename, CV_Func, __FILE__, __LINE__);
}

void TODBaseImporter::importNormals(const std::string& filename, cv::Mat& normals) {
    cv::FileStorage fs = openStorageForReading(filename);
    if (!fs.isOpened()) cv::error(cv::Error::StsBadArg, "Cannot open the file " + filename, CV_Func, __FILE__, __LINE__);
    readStoredMatrix(fs["normals"], normals);
    fs.release();
    CV_Assert(!normals.empty());
}

void TODBaseImporter::importMask(const std::string& filename, cv::Mat& mask) {
    // A colour or 16-bit file is refused by the checks below instead of being reduced to 8-bit
    // grey.
    importBGRImage(filename, mask);
    CV_Assert(mask.channels() == 1);
    CV_Assert(mask.type() == CV_8UC1);
}

void TODBaseImporter::importRegistrationMask(const std::string& filename, cv::Mat& registrationMask) {
    // Unlike the per-frame masks, this one is converted on reading, so a colour file is accepted
    // too.
    registrationMask = readImageFile(filename, cv::IMREAD_GRAYSCALE);
    CV_Assert(!registrationMask.empty());
}

bool isNan(const cv::Point3f& point) { return std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z); }
