/*
 * Converts between mesh format values, their JSON strings and their file names through two tables
 * indexed by the enumeration value. Unknown input never stops the caller: it is logged and mapped
 * to an empty string, the unknown value or the PLY file name.
 */
#include "core/params/mesh_format.h"

#include "core/params/resource_names.h"
#include "foundation/check.h"

namespace {

// Both tables follow the order of MeshFormat, since a value is used directly as the index and a
// found index is cast back to the value.
const char* const kFormatStrings[] = {"ply", "obj", "fbx"};
const char* const kAvatarMeshFiles[] = {resourceNames::modelPly, resourceNames::modelObj, resourceNames::modelFbx};
constexpr int kNamedFormats = 3;

// MESH_FORMAT_UNKNOWN is 3, equal to kNamedFormats, so it fails here just as a negative value
// does; only a value that passes may index the tables.
bool isNamed(MeshFormat format) { return format >= 0 && format < kNamedFormats; }

}  // namespace

std::string meshFormatToString(MeshFormat format) {
    if (!isNamed(format)) {
        LOG(ERROR) << "Unknown mesh format: " << static_cast<int>(format);
        return std::string();
    }
    return kFormatStrings[format];
}

MeshFormat stringToMeshFormat(const std::string& text) {
    for (int i = 0; i < kNamedFormats; ++i) {
        if (text == kFormatStrings[i]) return static_cast<MeshFormat>(i);
    }
    LOG(ERROR) << "Invalid mesh format string: " << text;
    return MESH_FORMAT_UNKNOWN;
}

std::string getAvatarMeshFilename(MeshFormat format) {
    if (!isNamed(format)) {
        LOG(ERROR) << "Unknown mesh format: " << static_cast<int>(format) << ". PLY format will be used.";
        return resourceNames::modelPly;
    }
    return kAvatarMeshFiles[format];
}

std::string getFileExtensionForMeshFormat(MeshFormat format) { return "." + meshFormatToString(format); }
