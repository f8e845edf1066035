// The file formats of written avatar meshes, with their JSON strings and file names.
#pragma once

#include <cstdint>
#include <string>

enum MeshFormat : int32_t {
    MESH_FORMAT_PLY = 0,      // "ply", "model.ply"
    MESH_FORMAT_OBJ = 1,      // "obj", "model.obj"
    MESH_FORMAT_FBX = 2,      // "fbx", "model.fbx"
    MESH_FORMAT_UNKNOWN = 3,  // what an unrecognised string gives; written as PLY
};

// "ply", "obj" or "fbx"; any other value logs "Unknown mesh format: <value>" and gives "".
std::string meshFormatToString(MeshFormat format);
// Exact, case-sensitive; any other string, "" included, logs
// "Invalid mesh format string: <text>" and gives MESH_FORMAT_UNKNOWN.
MeshFormat stringToMeshFormat(const std::string& text);
// "model.ply", "model.obj" or "model.fbx"; any other value logs
// "Unknown mesh format: <value>. PLY format will be used." and gives "model.ply".
std::string getAvatarMeshFilename(MeshFormat format);
// "." + meshFormatToString(format): ".ply", ".obj", ".fbx"; "." (after the message) otherwise.
std::string getFileExtensionForMeshFormat(MeshFormat format);
