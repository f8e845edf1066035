// Poses, plane coefficients, face rectangles and detections, miscellaneous data, the two meshes
// and the volume size. Single-value files are written under "value" and read from the first
// top-level node whatever its key.
#include "capture/dataset/checked_core_readers.h"
#include "capture/dataset/field_access.h"
#include "capture/dataset/regular_file.h"
#include "capture/description/capture_description.h"
#include "capture/description/file_storage_values.h"
#include "capture/description/single_value_files.h"
#include "core/enumerations.h"
#include "foundation/regular_files.h"

namespace {

// A file that does not open gives false here, whereas the rectangle and detection writers fail a
// check, so callers writing planes have to look at the result.
bool writePlane(const std::string& fileName, const cv::Vec4f& value) {
    cv::FileStorage fs(fileName, cv::FileStorage::WRITE);
    if (!fs.isOpened()) return false;
    // The conversion to cv::Mat makes the file hold a matrix node with its rows, columns and type,
    // not a plain sequence of four numbers.
    fs << "value" << cv::Mat(value);  // 4x1 CV_32F
    fs.release();
    return true;
}

// Emits only the value, so the caller must have written its key first ("value" or "rect"): inside
// a map, FileStorage expects a key before each value. The order x, y, width, height is the one the
// reader relies on.
void writeFlowRectangle(cv::FileStorage& fs, const cv::Rect& rect) {
    fs << "[:" << rect.x << rect.y << rect.width << rect.height << "]";
}

// The value is assigned only after the file has opened, so a failed open leaves the caller's
// rectangle untouched.
void readRectangleFile(const std::string& fileName, cv::Rect& value) {
    cv::FileStorage fs = openStorageForReading(fileName);
    CHECK(fs.isOpened()) << "cannot open the file: " << fileName;
    value = readRectangle(firstTopLevelNode(fs));
}

bool writeRectangleFile(const std::string& fileName, const cv::Rect& value) {
    cv::FileStorage fs(fileName, cv::FileStorage::WRITE);
    CHECK(fs.isOpened()) << "cannot open the file: " << fileName;
    fs << "value";
    writeFlowRectangle(fs, value);
    // Ends the document and closes the file, so its content is complete before success is
    // reported.
    fs.release();
    return true;
}

// A member of a map node; an empty node for a missing key or a node that is no map.
cv::FileNode member(const cv::FileNode& node, const char* key) { return node.isMap() ? node[key] : cv::FileNode(); }

// Each part falls back on its own: a missing key, or an entry that is no map, gives default parts
// instead of an error, so one malformed entry does not cost the rest of the list.
DetectedFace readDetectedFace(const cv::FileNode& node) {
    DetectedFace face;
    face.rect = readRectangle(member(node, "rect"));
    const cv::FileNode confidence = member(node, "confidence");
    // Both number types are accepted because a confidence typed as 1 parses as an integer node and
    // one typed as 0.9 as a real. Text, even "0.9" in quotes, passes neither test and gives 0.
    face.confidence = confidence.isInt() || confidence.isReal() ? static_cast<float>(static_cast<double>(confidence)) : 0.0f;
    const cv::FileNode orientation = member(node, "orientation");
    face.orientation = string2deviceOrientation(orientation.isString() ? static_cast<std::string>(orientation) : "");
    return face;
}

}  // namespace

namespace field {

template <>
void read<Pose_bgrCam2firstBgr>(const std::string& fileName, Pose& value) {
    readCheckedPose(fileName, value);
}
template <>
bool write<Pose_bgrCam2firstBgr>(const std::string& fileName, const Pose& value) {
    // True here means only that Pose::write returned without raising.
    value.write(fileName);
    return true;
}

template <>
void read<PlaneCoeffs_bgrCam>(const std::string& fileName, cv::Vec4f& value) {
    // Calls the plain overload for cv::Vec4f, not this template: F cannot be deduced from the
    // arguments, so the templates drop out of the overload set and there is no recursion.
    read(fileName, value);
}
template <>
bool write<PlaneCoeffs_bgrCam>(const std::string& fileName, const cv::Vec4f& value) {
    return writePlane(fileName, value);
}
template <>
void read<PlaneCoeffs_depthCam>(const std::string& fileName, cv::Vec4f& value) {
    read(fileName, value);
}
template <>
bool write<PlaneCoeffs_depthCam>(const std::string& fileName, const cv::Vec4f& value) {
    return writePlane(fileName, value);
}

// BaseFace and OnlineFace share one file form through the same two helpers, so a change to either
// helper alters both fields.
template <>
void read<BaseFace>(const std::string& fileName, cv::Rect& value) {
    readRectangleFile(fileName, value);
}
template <>
bool write<BaseFace>(const std::string& fileName, const cv::Rect& value) {
    return writeRectangleFile(fileName, value);
}
template <>
void read<OnlineFace>(const std::string& fileName, cv::Rect& value) {
    readRectangleFile(fileName, value);
}
template <>
bool write<OnlineFace>(const std::string& fileName, const cv::Rect& value) {
    return writeRectangleFile(fileName, value);
}

template <>
void read<AllDetectedFaces>(const std::string& fileName, std::vector<DetectedFace>& value) {
    // Cleared before anything can fail, so neither a failed open nor a document without faces
    // leaves old detections in the list.
    value.clear();
    cv::FileStorage fs = openStorageForReading(fileName);
    CHECK(fs.isOpened()) << "cannot open " << fileName;
    const cv::FileNode faces = member(fs.root(), "faces");
    // A document without a usable "faces" node is no error and gives an empty list. A map is
    // accepted too, since iterating over it visits its values: two named entries give two faces.
    if (!faces.isSeq() && !faces.isMap()) return;
    value.reserve(faces.size());
    for (cv::FileNodeIterator it = faces.begin(); it != faces.end(); ++it) value.push_back(readDetectedFace(*it));
}
template <>
bool write<AllDetectedFaces>(const std::string& fileName, const std::vector<DetectedFace>& value) {
    cv::FileStorage fs(fileName, cv::FileStorage::WRITE);
    CHECK(fs.isOpened()) << "cannot open " << fileName;
    // An empty list still writes the key with an empty sequence, which reads back as no faces.
    fs << "faces" << "[";
    for (const DetectedFace& face : value) {
        // The three keys must match those readDetectedFace looks up; a key renamed on one side
        // only would read back as its fallback value, with no error.
        fs << "{:" << "rect";
        writeFlowRectangle(fs, face.rect);
        fs << "confidence" << face.confidence << "orientation" << deviceOrientation2string(face.orientation) << "}";
    }
    fs << "]";
    fs.release();
    return true;
}

template <>
void read<MiscellaneousDataField>(const std::string& fileName, MiscellaneousData& value) {
    value = importMiscellaneousData(fileName);
}
template <>
bool write<MiscellaneousDataField>(const std::string& fileName, const MiscellaneousData& value) {
    return exportMiscellaneousData(fileName, value);
}

template <>
void read<HighResolutionMesh>(const std::string& fileName, korvilan::Mesh& value) {
    value.read(fileName);
}
template <>
bool write<HighResolutionMesh>(const std::string& fileName, const korvilan::Mesh& value) {
    value.write(fileName);
    return true;
}

template <>
void read<TexturedMesh>(const std::string& fileName, korvilan::Mesh& value) {
    // Only the part before the colon is used, since the mesh file itself names its texture. A name
    // without a colon is taken whole as the mesh file, although the writer refuses such a name.
    const size_t colon = fileName.find_last_of(':');
    const std::string meshFile = colon == std::string::npos ? fileName : fileName.substr(0, colon);
    // Has to run before the mesh is opened, because opening a FIFO could wait for a writer without
    // end.
    refuseSpecialFile(meshFile);
    value.readTexturedMesh(meshFile);
}
template <>
bool write<TexturedMesh>(const std::string& fileName, const korvilan::Mesh& value) {
    const size_t meshFilenameEndIndex = fileName.find_last_of(':');
    CHECK(meshFilenameEndIndex != std::string::npos);
    // For "data/model_mesh.ply:model_texture.jpg" the folder is "data/", so the mesh goes to
    // "data/model_mesh.ply" and the texture to "data/model_texture.jpg". The slash is kept so that
    // the parts join directly; without one the folder is empty and both names stay relative.
    const size_t slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    value.save(fileName.substr(0, meshFilenameEndIndex), folder + fileName.substr(meshFilenameEndIndex + 1), true,
               false);
    return true;
}

template <>
void read<VolumeSize>(const std::string& fileName, cv::Vec3f& value) {
    value = importVolumeSizeFromFilename(fileName);
}
template <>
bool write<VolumeSize>(const std::string& fileName, const cv::Vec3f& value) {
    return exportVolumeSize(fileName, value);
}

// Both rigid poses are read through the checked reader but written by PoseRT itself, so a change
// to the file form has to be made on both sides.
template <>
void read<Pose_cube2firstDepth>(const std::string& fileName, PoseRT& value) {
    readCheckedRigidPose(fileName, value);
}
template <>
bool write<Pose_cube2firstDepth>(const std::string& fileName, const PoseRT& value) {
    value.write(fileName);
    return true;
}
template <>
void read<Pose_model2firstBgr>(const std::string& fileName, PoseRT& value) {
    readCheckedRigidPose(fileName, value);
}
template <>
bool write<Pose_model2firstBgr>(const std::string& fileName, const PoseRT& value) {
    value.write(fileName);
    return true;
}

}  // namespace field

PLENMOR_CACHED_FIELD(field::Pose_bgrCam2firstBgr);
PLENMOR_CACHED_FIELD(field::PlaneCoeffs_bgrCam);
PLENMOR_CACHED_FIELD(field::PlaneCoeffs_depthCam);
PLENMOR_CACHED_FIELD(field::BaseFace);
PLENMOR_CACHED_FIELD(field::AllDetectedFaces);
PLENMOR_CACHED_FIELD(field::OnlineFace);
PLENMOR_CACHED_FIELD(field::MiscellaneousDataField);
PLENMOR_CACHED_FIELD(field::HighResolutionMesh);
PLENMOR_CACHED_FIELD(field::TexturedMesh);
PLENMOR_CACHED_FIELD(field::VolumeSize);
PLENMOR_CACHED_FIELD(field::Pose_cube2firstDepth);
PLENMOR_CACHED_FIELD(field::Pose_model2firstBgr);
// Of the per-frame fields above, PlaneCoeffs_depthCam has no line in this group; the other fields
// left out hold one value per capture.
PLENMOR_CACHED_FIELD_GET_ALL(field::Pose_bgrCam2firstBgr);
PLENMOR_CACHED_FIELD_GET_ALL(field::AllDetectedFaces);
