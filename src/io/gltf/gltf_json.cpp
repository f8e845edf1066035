/*
 * Supplies the JSON and byte-level pieces from which glTF documents are put together and read. The
 * Create functions each return one JSON object; InsertToJsonArray stores such an object and yields
 * the index by which others refer to it, so a buffer comes before its views, views before
 * accessors, and accessors before meshes and animations. Binary data lives either in a separate
 * file or inside the document as a base64 URI, and there are helpers for both directions.
 */
#include "io/gltf/gltf_json.h"

#include "foundation/check.h"
#include "foundation/codecs/base64.h"
#include "foundation/file_system.h"

#include <algorithm>
#include <fstream>

namespace korvilan {

const GltfKeys& gltfKeys() {
    // Built on the first call and shared from then on; C++ guarantees that the initialisation runs
    // once even with several threads.
    static const GltfKeys keys;
    return keys;
}

int InsertToJsonArray(Json::Value& array, Json::Value& value) {
    // The size before insertion is the new element's index, and assigning there grows the array by
    // one. A null Json::Value has size 0 and becomes an array on this first access.
    const int index = static_cast<int>(array.size());
    array[index] = value;
    return index;
}

// A file name selects an external buffer, an empty one an embedded buffer. `data` must hold
// `length` bytes and stays the caller's.
Json::Value CreateBuffer(char* data, int length, std::string fileName) {
    const GltfKeys& k = gltfKeys();
    Json::Value buffer(Json::objectValue);
    buffer[k.byteLength] = length;
    if (!fileName.empty()) {
        std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
        file.write(data, length);
        // Only the file part is stored, so the document finds its buffer beside itself even after
        // both are moved to another folder.
        buffer[k.uri] = pathToFilename(fileName);
    } else {
        buffer[k.uri] = MakeDataUri("application/octet-stream", data, static_cast<size_t>(length));
    }
    return buffer;
}

void ReadBuffer(std::string directory, GltfBuffer& buffer) {
    const std::string path = pathJoin(directory, buffer.uri);
    // Opening at the end lets tellg report the size; the position must go back to 0 before
    // reading.
    std::ifstream ifs(path, std::ios::binary | std::ios::ate);
    CHECK(ifs.is_open()) << path;
    const std::streamoff size = ifs.tellg();
    buffer.data.resize(static_cast<size_t>(size));
    ifs.seekg(0);
    ifs.read(buffer.data.data(), size);
}

Json::Value CreateBufferView(int buffer, int byteOffset, int byteLength, BufferViewTarget target, int* byteStride) {
    const GltfKeys& k = gltfKeys();
    Json::Value view(Json::objectValue);
    view[k.buffer] = buffer;
    view[k.byteOffset] = byteOffset;
    view[k.byteLength] = byteLength;
    // Optional members are left out rather than written with a placeholder: a zero target and a
    // null stride leave no key behind.
    if (target != 0) view[k.target] = static_cast<int>(target);
    if (byteStride) view[k.byteStride] = *byteStride;
    return view;
}

Json::Value CreateAccessor(int bufferView, int byteOffset, ComponentType componentType, int count, std::string type,
                           Json::Value* min, Json::Value* max) {
    const GltfKeys& k = gltfKeys();
    Json::Value accessor(Json::objectValue);
    accessor[k.bufferView] = bufferView;
    accessor[k.byteOffset] = byteOffset;
    accessor[k.componentType] = static_cast<int>(componentType);
    accessor[k.count] = count;
    accessor[k.type] = type;
    if (min) accessor["min"] = *min;
    if (max) accessor["max"] = *max;
    return accessor;
}

Json::Value CreateMesh(int indices, int position, int texcoord) {
    const GltfKeys& k = gltfKeys();
    Json::Value primitive(Json::objectValue);
    // jsoncpp creates the nested attributes object on first access. The three arguments are
    // accessor indices.
    primitive[k.attributes][k.POSITION] = position;
    primitive[k.attributes][k.TEXCOORD_0] = texcoord;
    primitive[k.indices] = indices;
    Json::Value mesh(Json::objectValue);
    mesh[k.primitives][0] = primitive;
    return mesh;
}

Json::Value CreateAnimation(int node, int input, int output, std::string path, std::string name) {
    const GltfKeys& k = gltfKeys();
    Json::Value sampler(Json::objectValue);
    sampler[k.input] = input;
    sampler[k.interpolation] = k.LINEAR;
    sampler[k.output] = output;
    Json::Value channel(Json::objectValue);
    // A channel names its sampler by position within the same animation, and this animation has
    // exactly one, at 0.
    channel[k.sampler] = 0;
    channel[k.target][k.node] = node;
    channel[k.target][k.path] = path;
    Json::Value animation(Json::objectValue);
    animation[k.samplers][0] = sampler;
    animation[k.channels][0] = channel;
    animation[k.name] = name;
    return animation;
}

// Bounds per axis over x, y, z triples: {1,5,0, -2,7,0} gives min {-2,5,0} and max {1,7,0}. An
// incomplete triple at the end is ignored. The first triple seeds both bounds, hence the check for
// at least three values.
void FindBounds(const std::vector<float>* values, Json::Value& min, Json::Value& max) {
    CHECK(values && values->size() >= 3) << "bounds need at least one x, y, z triple";
    float low[3] = {(*values)[0], (*values)[1], (*values)[2]};
    float high[3] = {low[0], low[1], low[2]};
    for (size_t i = 3; i + 3 <= values->size(); i += 3) {
        for (int c = 0; c < 3; ++c) {
            const float v = (*values)[i + c];
            if (v < low[c]) low[c] = v;
            if (v > high[c]) high[c] = v;
        }
    }
    for (int c = 0; c < 3; ++c) {
        min[c] = static_cast<double>(low[c]);
        max[c] = static_cast<double>(high[c]);
    }
}

// `index` counts elements of the given type, not bytes. The 64-bit result holds every value of the
// listed types, including the largest uint32. An unsupported type is logged and gives -1.
int64_t GetValByIndex(const void* data, int index, ComponentType type) {
    switch (type) {
        case BYTE: return static_cast<const int8_t*>(data)[index];
        case UNSIGNED_BYTE: return static_cast<const uint8_t*>(data)[index];
        case SHORT: return static_cast<const int16_t*>(data)[index];
        case UNSIGNED_SHORT: return static_cast<const uint16_t*>(data)[index];
        case UNSIGNED_INT: return static_cast<const uint32_t*>(data)[index];
        default: LOG(ERROR) << "Unsupported component type: " << static_cast<int>(type); return -1;
    }
}

std::string MakeDataUri(const std::string& mediaType, const void* data, size_t length) {
    std::string uri = "data:" + mediaType + ";base64,";
    const size_t prefix = uri.size();
    // Base64 turns each started group of 3 bytes into 4 characters, so 5 bytes need 8. The 8 spare
    // characters give the encoder room to finish, and the last resize cuts off what was not used.
    uri.resize(prefix + 4 * ((length + 2) / 3) + 8);
    base64_encodestate state;
    base64_init_encodestate(&state);
    char* out = &uri[prefix];
    const char* in = static_cast<const char*>(data);
    const size_t chunk = size_t(1) << 24;  // the block coder counts in int
    // A chunk of 2^24 bytes is not a multiple of 3, so `state` must carry the leftover bits into
    // the next block; resetting it per chunk would corrupt the text.
    for (size_t done = 0; done < length; done += chunk) {
        const int n = static_cast<int>(std::min(chunk, length - done));
        out += base64_encode_block(in + done, n, out, &state, true, false);
    }
    out += base64_encode_blockend(out, &state, true, false);
    uri.resize(static_cast<size_t>(out - uri.data()));
    return uri;
}

bool DecodeDataUri(const std::string& uri, std::string& bytes) {
    // False tells the caller that this is no data URI at all. A data URI in another encoding fails
    // the check below instead.
    if (uri.compare(0, 5, "data:") != 0) return false;
    const size_t comma = uri.find(',');
    static const std::string base64Marker = ";base64";
    // The minimum position of 12 keeps the subtraction from wrapping and the marker from
    // overlapping "data:". In "data:;base64,AAAA" the comma is at 12 and the marker starts at 5.
    // Testing right before the comma leaves room for a media type and parameters in front.
    CHECK(comma != std::string::npos && comma >= 5 + base64Marker.size() &&
          uri.compare(comma - base64Marker.size(), base64Marker.size(), base64Marker) == 0)
        << "only base64 data URIs are read";
    base64::decoder().decode(uri.substr(comma + 1), bytes);
    return true;
}

}  // namespace korvilan
