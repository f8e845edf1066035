// Builders of the JSON objects of a glTF document (buffers, buffer views, accessors, a mesh, an
// animation), position bounds, buffer files and data URIs, and reading one index component.
// Integers are stored as JSON integers, float values as JSON doubles.
#pragma once

#include "io/gltf/gltf_records.h"

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvilan {

// Stores a copy of `value` at index array.size() (a null value becomes an array) and returns it.
int InsertToJsonArray(Json::Value& array, Json::Value& value);

// {"byteLength": length, "uri": ...}. With a file name the bytes are written there (binary; a
// failed write is not reported) and "uri" is its last path component; without one, "uri" is a
// "data:application/octet-stream;base64," URI in the standard alphabet that glTF readers expect.
Json::Value CreateBuffer(char* data, int length, std::string fileName);

// Reads the whole file pathJoin(directory, buffer.uri) into buffer.data; a file that cannot be
// opened fails the check "ifs.is_open()".
void ReadBuffer(std::string directory, GltfBuffer& buffer);

// {"buffer", "byteOffset", "byteLength"}, plus "target" when it is not 0 and "byteStride" when
// the pointer is given.
Json::Value CreateBufferView(int buffer, int byteOffset, int byteLength, BufferViewTarget target, int* byteStride);

// {"bufferView", "byteOffset", "componentType", "count", "type"}, plus copies of the bounds
// under "min" and "max" when their pointers are given.
Json::Value CreateAccessor(int bufferView, int byteOffset, ComponentType componentType, int count, std::string type,
                           Json::Value* min, Json::Value* max);

// {"primitives": [{"attributes": {"POSITION", "TEXCOORD_0"}, "indices"}]}.
Json::Value CreateMesh(int indices, int position, int texcoord);

// One "LINEAR" sampler over (input, output) and one channel driving `path` of `node`.
Json::Value CreateAnimation(int node, int input, int output, std::string path, std::string name);

// min[0..2] and max[0..2]: the smallest and largest x, y, z of the values read as triples. A
// trailing incomplete triple is ignored; fewer than three values fail a check.
void FindBounds(const std::vector<float>* values, Json::Value& min, Json::Value& max);

// Element `index` of an array of `type` components, widened (BYTE and SHORT with sign). Any
// other type logs "Unsupported component type: <code>" at ERROR and gives -1.
int64_t GetValByIndex(const void* data, int index, ComponentType type);

// "data:<mediaType>;base64," and the bytes in the standard alphabet with "=" padding.
std::string MakeDataUri(const std::string& mediaType, const void* data, size_t length);
// True when `uri` is a data URI; then a base64 one is decoded into `bytes`, anything else
// fails a check.
bool DecodeDataUri(const std::string& uri, std::string& bytes);

}  // namespace korvilan
