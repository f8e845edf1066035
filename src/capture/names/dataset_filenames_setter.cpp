/*
 * Copies the capture folder's names and masks into the static filenamesMask of the field types, as
 * plain assignments that give the same result when repeated.
 */
#include "capture/names/dataset_filenames_setter.h"

#include "capture/dataset/fields.h"
#include "capture/names/capture_filenames.h"

#include <string>

void setDatasetFilenames() {
    using namespace field;
    namespace names = capture_names;
    Path::filenamesMask = "path.txt";
    BgrCamera::filenamesMask = names::kBgrCamera;
    DepthCamera::filenamesMask = names::kDepthCamera;
    Extrinsics_depth2bgr::filenamesMask = names::kExtrinsicsDepth2Bgr;
    BgrImage::filenamesMask = names::kBgrImageMask;
    OriginalBgrImage::filenamesMask = names::kOriginalBgrImageMask;
    Depth16U::filenamesMask = names::kDepthMask;
    // Same mask as Depth16U, so both depth types resolve to the same file for a frame.
    Depth32F::filenamesMask = names::kDepthMask;
    MaskObject_depthCam::filenamesMask = names::kMaskObjectMask;
    MaskSupportPlane_depthCam::filenamesMask = names::kMaskSupportPlaneMask;
    MaskObject_bgrCam::filenamesMask = names::kBgrMaskObjectMask;
    Pose_bgrCam2firstBgr::filenamesMask = names::kPoseMask;
    PlaneCoeffs_bgrCam::filenamesMask = names::kPlaneCoeffs;
    PlaneCoeffs_depthCam::filenamesMask = names::kFramePlaneCoeffsMask;
    // The per-frame mask, not the fixed kBaseFace; printed for frame 0 it gives the same name,
    // face_00000.yml.
    BaseFace::filenamesMask = names::kBaseFaceMask;
    AllDetectedFaces::filenamesMask = names::kDetectedFacesMask;
    OnlineFace::filenamesMask = names::kOnlineFace;
    MiscellaneousDataField::filenamesMask = names::kMiscellaneousData;
    HighResolutionMesh::filenamesMask = names::kHighResMesh;
    // Two names in one mask, joined by a colon: model_mesh.ply:model_texture.jpg. The std::string
    // is needed because two character arrays cannot be added.
    TexturedMesh::filenamesMask = std::string(names::kModelMesh) + ":" + names::kModelTexture;
    VolumeSize::filenamesMask = names::kVolumeSize;
    MaskVolume_depthCam::filenamesMask = names::kMaskVolumeMask;
    MaskNearBottom_depthCam::filenamesMask = names::kMaskNearBottomMask;
    Pose_cube2firstDepth::filenamesMask = names::kPoseCube2FirstDepth;
    Pose_model2firstBgr::filenamesMask = names::kPoseModel2FirstBgr;
}
