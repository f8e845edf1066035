// The file names of a capture folder of the depth-camera scanning pipeline, the per-frame
// masks that turn a frame number into a name, and the record of names the importers use.
//
// A per-frame mask holds one integer conversion ("%05d": the frame number in decimal, at least
// five digits, zero-padded; frames count from 0). A name without a conversion is used
// unchanged for every frame.
#pragma once

#include "plenmor_2/export.h"

#include <cstddef>
#include <string>

namespace capture_names {

constexpr const char kBundleInfo[] = "bundle_info.json";
constexpr const char kClientInfo[] = "client_info.json";
constexpr const char kResultInformation[] = "result_information.json";
constexpr const char kMiscellaneousData[] = "miscellaneous_data.json";
constexpr const char kBgrCamera[] = "intrinsics_ios.yml";
constexpr const char kDepthCamera[] = "intrinsics_depth.yml";
constexpr const char kExtrinsicsDepth2Bgr[] = "extrinsics_depth2bgr.yml";
constexpr const char kPoseCube2FirstDepth[] = "pose_cube2firstDepth.xml";
constexpr const char kVolumeSize[] = "volume_size.yml";
constexpr const char kOnlineFace[] = "online_face.yml";
constexpr const char kPlaneCoeffs[] = "planeCoeffs.yml";
constexpr const char kBgrImageMask[] = "bgr_image_%05d.jpg";
constexpr const char kOriginalBgrImageMask[] = "ios_image_%05d.jpg";
constexpr const char kOriginalBgrImagePrefix[] = "ios_image_";
constexpr const char kDepthMask[] = "depth_%05d.png";
constexpr const char kDepthPrefix[] = "depth_";
constexpr const char kMaskObjectMask[] = "mask_object_%05d.png";
constexpr const char kMaskSupportPlaneMask[] = "mask_support_plane_%05d.png";
constexpr const char kBgrMaskObjectMask[] = "ios_mask_object_%05d.png";
constexpr const char kPoseMask[] = "pose_%05d.xml";
constexpr const char kPosePrefix[] = "pose_";
constexpr const char kFramePlaneCoeffsMask[] = "planeCoeffs_%05d.yml";
constexpr const char kBaseFaceMask[] = "face_%05d.yml";
constexpr const char kDetectedFacesMask[] = "faces_%05d.yml";
constexpr const char kBaseFace[] = "face_00000.yml";
constexpr const char kMaskVolumeMask[] = "mask_volume_%05d.png";
constexpr const char kMaskNearBottomMask[] = "mask_near_bottom_%05d.png";
constexpr const char kOnlineMesh[] = "onlineMesh.ply";
constexpr const char kLowResOnlineMesh[] = "lowResOnlineMesh.ply";
constexpr const char kPoseOnlineMesh2FirstBgr[] = "pose_onlineMesh2firstBgr.xml";
constexpr const char kHighResMesh[] = "highResMesh.ply";
constexpr const char kModelMesh[] = "model_mesh.ply";
constexpr const char kModelTexture[] = "model_texture.jpg";
constexpr const char kPoseModel2FirstBgr[] = "pose_model2firstBgr.xml";
constexpr const char kArchive[] = "archive.zip";
constexpr const char kAdditionalServerInfo[] = "additional_server_info.json";
constexpr const char kTestImages[] = "testImages.txt";
constexpr const char kModelPreview[] = "model_preview.png";
constexpr const char kScanningParams[] = "scanning_params.json";

}  // namespace capture_names

// The names and masks with which the importers find the files of one capture folder. Callers
// may change any member; the masks must then still be valid frame masks (see checkFrameMask).
struct PLENMOR_EXPORT TODBaseImporterParams {
    std::string bgrCameraFilename;              // "intrinsics_ios.yml"
    std::string depthCameraFilename;            // "intrinsics_depth.yml"
    std::string extrinsicsFilename;             // "extrinsics_depth2bgr.yml"
    std::string bgrImageFilenamesMask;          // "bgr_image_%05d.jpg"
    std::string depthFilenamesMask;             // "depth_%05d.png"
    std::string maskObjectFilenamesMask;        // "mask_object_%05d.png"
    std::string maskSupportPlaneFilenamesMask;  // "mask_support_plane_%05d.png"
    std::string normalsFilenamesMask;           // "normals_%05d.xml.gz"
    std::string poseFilenamesMask;              // "pose_%05d.xml"
    std::string planeFilename;                  // "planeCoeffs.yml"
    std::string faceFilename;                   // "face_00000.yml"
    std::string clientInfoFilename;             // "client_info.json"
    std::string bundleInfoFilename;             // "bundle_info.json"

    TODBaseImporterParams();
};

// path + "/" + the mask printed with `index`. The mask may hold literal text, "%%" and at most
// one conversion "%[flags][width]d" (flags "-", "+", " ", "0"); any other mask raises cv::Exception -5 naming
// it. An empty mask or path fails the assertion "!filenamesMask.empty()" or "!path.empty()",
// an index above INT_MAX or a name of 512 bytes or more raises -211; nothing is cut.
PLENMOR_EXPORT std::string getFilenameFromMask(const std::string& filenamesMask, size_t index,
                                               const std::string& path);

// getFilenameFromMask for a frame number held as an int; a negative one fails "index >= 0".
std::string frameFilename(const std::string& mask, int index, const std::string& path);

// Raises the error of getFilenameFromMask for a mask that is not a valid frame mask.
void checkFrameMask(const std::string& mask);

// The frame number a file name carries under `mask`, read as sscanf reads "%d": the literal
// text before the conversion must match (white space in the mask matches any run of white
// space), text after the number is not looked at. False when nothing was read, also for a
// mask without conversion and a number beyond the int range. The mask must be valid; its
// flags are ignored (sscanf would refuse them), so a name the mask printed reads back.
bool scanFrameNumber(const std::string& name, const std::string& mask, int& number);
