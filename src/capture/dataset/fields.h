// The 25 fields of a cached capture dataset, in registration order (the order is the bit of
// each field in a field mask), and the file form of each field.
#pragma once

#include "capture/dataset/field.h"
#include "core/detected_face.h"
#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "core/parameter_records.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace field {

// Unique fields (one value per capture) ignore the frame index; the others hold one value per
// frame. Masks are the file names initFilenames gives them.
struct PLENMOR_EXPORT Path : Field<std::string, Path, 0> {};                 // the capture folder, no file
struct PLENMOR_EXPORT BgrCamera : Field<PinholeCamera, BgrCamera, 0> {};      // "intrinsics_ios.yml"
struct PLENMOR_EXPORT DepthCamera : Field<PinholeCamera, DepthCamera, 0> {};  // "intrinsics_depth.yml"
struct PLENMOR_EXPORT Extrinsics_depth2bgr : Field<PoseRT, Extrinsics_depth2bgr, 0> {};  // "extrinsics_depth2bgr.yml"
struct PLENMOR_EXPORT BgrImage : Field<cv::Mat, BgrImage, 1> {};                  // "bgr_image_%05d.jpg"
struct PLENMOR_EXPORT OriginalBgrImage : Field<cv::Mat, OriginalBgrImage, 1> {};  // "ios_image_%05d.jpg"
struct PLENMOR_EXPORT Depth16U : Field<cv::Mat, Depth16U, 1> {};  // "depth_%05d.png", CV_16UC1 millimetres
// The same file as CV_32FC1 metres (0: NaN), converted from Depth16U on every get; its own
// row stays empty.
struct PLENMOR_EXPORT Depth32F : Field<cv::Mat, Depth32F, 1> {};
struct PLENMOR_EXPORT MaskObject_depthCam : Field<cv::Mat, MaskObject_depthCam, 1> {};  // "mask_object_%05d.png"
struct PLENMOR_EXPORT MaskSupportPlane_depthCam : Field<cv::Mat, MaskSupportPlane_depthCam, 1> {};  // "mask_support_plane_%05d.png"
struct PLENMOR_EXPORT MaskObject_bgrCam : Field<cv::Mat, MaskObject_bgrCam, 1> {};  // "ios_mask_object_%05d.png"
struct PLENMOR_EXPORT Pose_bgrCam2firstBgr : Field<Pose, Pose_bgrCam2firstBgr, 1> {};    // "pose_%05d.xml"
struct PLENMOR_EXPORT PlaneCoeffs_bgrCam : Field<cv::Vec4f, PlaneCoeffs_bgrCam, 0> {};   // "planeCoeffs.yml"
struct PLENMOR_EXPORT PlaneCoeffs_depthCam : Field<cv::Vec4f, PlaneCoeffs_depthCam, 1> {};  // "planeCoeffs_%05d.yml"
struct PLENMOR_EXPORT BaseFace : Field<cv::Rect, BaseFace, 0> {};  // "face_%05d.yml", always frame 0
struct PLENMOR_EXPORT AllDetectedFaces : Field<std::vector<DetectedFace>, AllDetectedFaces, 1> {};  // "faces_%05d.yml"
struct PLENMOR_EXPORT OnlineFace : Field<cv::Rect, OnlineFace, 0> {};  // "online_face.yml"
struct PLENMOR_EXPORT MiscellaneousDataField : Field<MiscellaneousData, MiscellaneousDataField, 0> {};  // "miscellaneous_data.json"
struct PLENMOR_EXPORT HighResolutionMesh : Field<korvilan::Mesh, HighResolutionMesh, 0> {};  // "highResMesh.ply"
// "model_mesh.ply:model_texture.jpg": the mesh file and its texture file.
struct PLENMOR_EXPORT TexturedMesh : Field<korvilan::Mesh, TexturedMesh, 0> {};
struct PLENMOR_EXPORT VolumeSize : Field<cv::Vec3f, VolumeSize, 0> {};  // "volume_size.yml"
struct PLENMOR_EXPORT MaskVolume_depthCam : Field<cv::Mat, MaskVolume_depthCam, 1> {};  // "mask_volume_%05d.png"
struct PLENMOR_EXPORT MaskNearBottom_depthCam : Field<cv::Mat, MaskNearBottom_depthCam, 1> {};  // "mask_near_bottom_%05d.png"
struct PLENMOR_EXPORT Pose_cube2firstDepth : Field<PoseRT, Pose_cube2firstDepth, 0> {};  // "pose_cube2firstDepth.xml"
struct PLENMOR_EXPORT Pose_model2firstBgr : Field<PoseRT, Pose_model2firstBgr, 0> {};    // "pose_model2firstBgr.xml"

// Reads one value of field F from the file into `value`; a file that cannot be read raises an
// exception (a failed check, a cv::Exception or a FieldReadError). Readers whose file may
// supply only part of the value leave the rest as it was.
template <typename F>
PLENMOR_EXPORT void read(const std::string& fileName, typename F::ValueType& value);
// Writes one value of field F into the file. False when the file could not be written and the
// writer raises nothing (images, plane coefficients, volume size, miscellaneous data); other
// failures raise.
template <typename F>
PLENMOR_EXPORT bool write(const std::string& fileName, const typename F::ValueType& value);

// Path has no file: reading fails "Check failed: false not implemented".
template <> PLENMOR_EXPORT void read<Path>(const std::string& fileName, std::string& value);
// Cameras: PinholeCamera::read and ::write (map "camera").
template <> PLENMOR_EXPORT void read<BgrCamera>(const std::string& fileName, PinholeCamera& value);
template <> PLENMOR_EXPORT bool write<BgrCamera>(const std::string& fileName, const PinholeCamera& value);
template <> PLENMOR_EXPORT void read<DepthCamera>(const std::string& fileName, PinholeCamera& value);
template <> PLENMOR_EXPORT bool write<DepthCamera>(const std::string& fileName, const PinholeCamera& value);
// Rigid poses: PoseRT::read and ::write ("rvec", "tvec").
template <> PLENMOR_EXPORT void read<Extrinsics_depth2bgr>(const std::string& fileName, PoseRT& value);
template <> PLENMOR_EXPORT bool write<Extrinsics_depth2bgr>(const std::string& fileName, const PoseRT& value);
template <> PLENMOR_EXPORT void read<Pose_cube2firstDepth>(const std::string& fileName, PoseRT& value);
template <> PLENMOR_EXPORT bool write<Pose_cube2firstDepth>(const std::string& fileName, const PoseRT& value);
template <> PLENMOR_EXPORT void read<Pose_model2firstBgr>(const std::string& fileName, PoseRT& value);
template <> PLENMOR_EXPORT bool write<Pose_model2firstBgr>(const std::string& fileName, const PoseRT& value);

// Images and masks: decoded unchanged (IMREAD_UNCHANGED); an empty result logs "cannot read
// image from " and the name at ERROR and raises FieldReadError. Written with cv::imwrite, the
// encoder chosen by the extension.
template <> PLENMOR_EXPORT void read<BgrImage>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<BgrImage>(const std::string& fileName, const cv::Mat& value);
template <> PLENMOR_EXPORT void read<OriginalBgrImage>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<OriginalBgrImage>(const std::string& fileName, const cv::Mat& value);
template <> PLENMOR_EXPORT void read<MaskObject_depthCam>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<MaskObject_depthCam>(const std::string& fileName, const cv::Mat& value);
template <> PLENMOR_EXPORT void read<MaskSupportPlane_depthCam>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<MaskSupportPlane_depthCam>(const std::string& fileName, const cv::Mat& value);
template <> PLENMOR_EXPORT void read<MaskObject_bgrCam>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<MaskObject_bgrCam>(const std::string& fileName, const cv::Mat& value);
template <> PLENMOR_EXPORT void read<MaskVolume_depthCam>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<MaskVolume_depthCam>(const std::string& fileName, const cv::Mat& value);
template <> PLENMOR_EXPORT void read<MaskNearBottom_depthCam>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<MaskNearBottom_depthCam>(const std::string& fileName, const cv::Mat& value);
// Depth: a CV_16UC1 image as it is (sharing the decoded pixels), or an 8-bit one-channel image
// of even width holding each depth as a byte pair, low byte first. An empty image fails
// "!rawDepth.empty()" ("cannot read depth from " and the name), an odd width
// "rawDepth.cols % 2 == 0", any other type "false" with "Unknown depth format".
template <> PLENMOR_EXPORT void read<Depth16U>(const std::string& fileName, cv::Mat& value);
template <> PLENMOR_EXPORT bool write<Depth16U>(const std::string& fileName, const cv::Mat& value);
// depth2ushort of the float depth (NaN: 0, times 1000, rounded, saturated), as a 16-bit image.
template <> PLENMOR_EXPORT bool write<Depth32F>(const std::string& fileName, const cv::Mat& value);

// Pose::read and ::write ("rigidPoses", "separatingPlanes", "meanRigidPose").
template <> PLENMOR_EXPORT void read<Pose_bgrCam2firstBgr>(const std::string& fileName, Pose& value);
template <> PLENMOR_EXPORT bool write<Pose_bgrCam2firstBgr>(const std::string& fileName, const Pose& value);
// Plane coefficients: read by field::read(fileName, cv::Vec4f&) (single_value_files.h); written
// under "value" as a 4x1 float matrix. False when the file does not open.
template <> PLENMOR_EXPORT void read<PlaneCoeffs_bgrCam>(const std::string& fileName, cv::Vec4f& value);
template <> PLENMOR_EXPORT bool write<PlaneCoeffs_bgrCam>(const std::string& fileName, const cv::Vec4f& value);
template <> PLENMOR_EXPORT void read<PlaneCoeffs_depthCam>(const std::string& fileName, cv::Vec4f& value);
template <> PLENMOR_EXPORT bool write<PlaneCoeffs_depthCam>(const std::string& fileName, const cv::Vec4f& value);
// Rectangles: the first top-level node, whatever its key, as four integers x, y, width,
// height (another count gives the zero rectangle); written under "value" as a flow sequence.
// A file that does not open fails "fs.isOpened()" with "cannot open the file: " and the name.
template <> PLENMOR_EXPORT void read<BaseFace>(const std::string& fileName, cv::Rect& value);
template <> PLENMOR_EXPORT bool write<BaseFace>(const std::string& fileName, const cv::Rect& value);
template <> PLENMOR_EXPORT void read<OnlineFace>(const std::string& fileName, cv::Rect& value);
template <> PLENMOR_EXPORT bool write<OnlineFace>(const std::string& fileName, const cv::Rect& value);
// Detected faces: the sequence "faces" of inline maps "rect" (four integers, else zeros),
// "confidence" (0 when missing) and "orientation" (its string form; an unknown text gives
// "unknown"), in file order. A file that does not open fails "fs.isOpened()" with "cannot open ".
template <> PLENMOR_EXPORT void read<AllDetectedFaces>(const std::string& fileName, std::vector<DetectedFace>& value);
template <> PLENMOR_EXPORT bool write<AllDetectedFaces>(const std::string& fileName,
                                                        const std::vector<DetectedFace>& value);
// importMiscellaneousData / exportMiscellaneousData: the value is replaced whole. False when
// the document could not be written.
template <> PLENMOR_EXPORT void read<MiscellaneousDataField>(const std::string& fileName, MiscellaneousData& value);
template <> PLENMOR_EXPORT bool write<MiscellaneousDataField>(const std::string& fileName,
                                                              const MiscellaneousData& value);
// Mesh::read (geometry, normals, edge tables) and Mesh::write (binary PLY, geometry only).
template <> PLENMOR_EXPORT void read<HighResolutionMesh>(const std::string& fileName, korvilan::Mesh& value);
template <> PLENMOR_EXPORT bool write<HighResolutionMesh>(const std::string& fileName, const korvilan::Mesh& value);
// "mesh file:texture file", split at the last colon. Reading loads the mesh file with the
// texture it names; writing saves binary PLY naming the texture file, written beside it in the
// mesh file's folder. Writing a name without a colon fails
// "meshFilenameEndIndex != std::string::npos".
template <> PLENMOR_EXPORT void read<TexturedMesh>(const std::string& fileName, korvilan::Mesh& value);
template <> PLENMOR_EXPORT bool write<TexturedMesh>(const std::string& fileName, const korvilan::Mesh& value);
// importVolumeSizeFromFilename / exportVolumeSize ("volume_size"); a missing file reads (1, 1, 1).
template <> PLENMOR_EXPORT void read<VolumeSize>(const std::string& fileName, cv::Vec3f& value);
template <> PLENMOR_EXPORT bool write<VolumeSize>(const std::string& fileName, const cv::Vec3f& value);

}  // namespace field
