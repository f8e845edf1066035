// Reads the files of one capture folder: cameras, extrinsics, support plane, frame list, and
// per frame the colour image, depth map, normals, masks and pose.
//
// Every file but the registration mask is read from the capture folder (testFolder), per-frame
// names from the masks of TODBaseImporterParams through getFilenameFromMask. Errors are
// cv::Exception (assertions -215, unreadable files -2 or -5) or, from the pose and camera
// readers of core, failed checks. Members are const and keep no state: any number of threads
// may read frames through one importer.
#pragma once

#include "capture/names/capture_filenames.h"
#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

class PLENMOR_EXPORT TODBaseImporter {
public:
    // Both folders empty: every per-frame read fails "!path.empty()".
    explicit TODBaseImporter(const TODBaseImporterParams& params = TODBaseImporterParams());
    // The capture `folder`; the registration mask is read from folder + "/../".
    TODBaseImporter(const std::string& folder, const TODBaseImporterParams& params = TODBaseImporterParams());
    TODBaseImporter(const std::string& baseFolder, const std::string& testFolder,
                    const TODBaseImporterParams& params = TODBaseImporterParams());

    void importBgrCamera(PinholeCamera& camera) const;
    void importDepthCamera(PinholeCamera& camera) const;
    void importExtrinsics(PoseRT& extrinsics) const;
    // The support plane (field::read of the plane file).
    void importPlane(cv::Vec4f& plane) const;
    // testFolder/offset.xml.
    void importOffset(PoseRT& offset) const;
    // baseFolder + "/registrationMask.png", 8-bit grey.
    void importRegistrationMask(cv::Mat& registrationMask) const;

    // The frame numbers of testFolder/testImages.txt in file order, repeats kept and negative
    // numbers skipped; reading ends at the first token that is not an int (logged at WARNING).
    // Without that file, importAllTestIndices(indices, mask). A list that is no regular file or
    // cannot be opened raises -2.
    void importTestIndices(std::vector<int>& indices, const std::string& mask) const;
    // The numbers scanFrameNumber reads from the folder's file names (sorted by name) with
    // `mask`, or with the pose mask when `mask` is empty (logged at INFO).
    void importAllTestIndices(std::vector<int>& indices, const std::string& mask) const;

    // Per frame, by the masks. Images are read unchanged, masks must be 8-bit single-channel,
    // depth becomes CV_32FC1 metres (0 millimetres: NaN).
    void importBGRImage(int index, cv::Mat& image) const;
    void importDepth(int index, cv::Mat& depth) const;
    void importNormals(int index, cv::Mat& normals) const;
    void importMask_object(int index, cv::Mat& mask) const;
    void importMask_supportPlane(int index, cv::Mat& mask) const;
    // testFolder + "/image_" + five-digit index + ".png.user_mask.png".
    void importUserMask(int index, cv::Mat& mask) const;
    // The frame's pose (with isKeyframe: testFolder + "/image_NNNNN.png.pose.yaml.kf"). With
    // applyOffset every rigid and the mean pose become pose * offset (offset.xml); a non-null
    // `offset` receives the offset read.
    void importGroundTruth(int index, Pose& pose, bool applyOffset = false, PoseRT* offset = nullptr,
                           bool isKeyframe = false) const;
    // Every listed frame's pose moved by the offset, by frame number (the last of repeats).
    void importAllGroundTruth(std::map<int, Pose>& poses) const;
    // Each item whose pointer is not null, in this order: colour camera, frame list (empty
    // mask), registration mask, offset. The first two pointers are not read.
    void importAllData(const std::string* unused1, const std::vector<std::string>* unused2, PinholeCamera* bgrCamera,
                       cv::Mat* registrationMask, std::vector<int>* testIndices, PoseRT* offset) const;

    // The same from full file names.
    static void importBgrCamera(const std::string& filename, PinholeCamera& camera);
    // ".gz": an OpenCV storage with a float matrix in metres under "depth_image"; "png": the
    // image through depth2float. False when the file does not open or decode; another ending
    // fails the assertion "false", a result not CV_32FC1 the type assertion.
    static bool importDepth(const std::string& filename, cv::Mat& depth);
    static void importBGRImage(const std::string& filename, cv::Mat& image);
    // Node "normals" of an OpenCV storage, returned as stored; empty fails "!normals.empty()".
    static void importNormals(const std::string& filename, cv::Mat& normals);
    static void importMask(const std::string& filename, cv::Mat& mask);
    static void importRegistrationMask(const std::string& filename, cv::Mat& registrationMask);

    TODBaseImporterParams params;
    std::string baseFolder;
    std::string testFolder;

private:
    std::string inTestFolder(const std::string& name) const;
    std::string keyframeFilename(int index, const char* suffix) const;
};

// True when a coordinate is NaN.
PLENMOR_EXPORT bool isNan(const cv::Point3f& point);
