// The glTF writer's document, mesh, texture, morph targets and morph-weight animation.
#include "io/gltf/gltf_writer.h"

#include "foundation/check.h"
#include "io/gltf/gltf_json.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

namespace korvilan {

// Non-const lookup in jsoncpp creates missing members, so this one assignment makes both the asset
// object and its version.
GltfWriter::GltfWriter() { root["asset"]["version"] = "2.0"; }

// The result is the size before the insert, which is the offset a buffer view needs. `data` must
// not point into `buffer` itself, because the insert may move the storage while it is still
// reading from it.
int GltfWriter::appendBytes(const void* data, size_t bytes) {
    // Offsets and lengths are kept as int from here on, so the buffer may never outgrow INT_MAX.
    // The check comes before the cast below, which would otherwise cut the value short.
    CHECK_LE(buffer.size() + bytes, static_cast<size_t>(INT_MAX)) << "glTF buffer too large";
    const int start = static_cast<int>(buffer.size());
    // Copied in one pass (a resize would first zero what the copy overwrites).
    const char* bytesBegin = static_cast<const char*>(data);
    if (bytes > 0) buffer.insert(buffer.end(), bytesBegin, bytesBegin + bytes);
    return start;
}

// Creates a view for these values alone, so the accessor starts at offset 0 of it. With `bounds`
// set, `count` must be above zero because it divides the number of floats.
int GltfWriter::appendFloatAccessor(const std::vector<float>& values, int count, const std::string& type,
                                    bool bounds) {
    const GltfKeys& k = gltfKeys();
    const int bytes = static_cast<int>(values.size() * sizeof(float));
    const int start = appendBytes(values.data(), values.size() * sizeof(float));
    Json::Value view = CreateBufferView(bufferIndex, start, bytes, BufferViewTarget(0), nullptr);
    const int viewIndex = InsertToJsonArray(root[k.bufferViews], view);
    Json::Value min(Json::arrayValue), max(Json::arrayValue);
    if (bounds) {
        // Elements lie one after another, so 12 floats with a count of 4 give 3 components.
        // Component 1 is then found at positions 1, 4, 7 and 10, which is how the inner loop
        // steps.
        const size_t components = values.size() / static_cast<size_t>(count);
        for (size_t c = 0; c < components; ++c) {
            float low = values[c], high = values[c];
            for (size_t i = c; i < values.size(); i += components) {
                low = std::min(low, values[i]);
                high = std::max(high, values[i]);
            }
            // Widening a float to double is exact, so the bounds in the JSON equal the stored
            // extremes.
            min[static_cast<int>(c)] = static_cast<double>(low);
            max[static_cast<int>(c)] = static_cast<double>(high);
        }
    }
    Json::Value accessor =
        CreateAccessor(viewIndex, 0, FLOAT, count, type, bounds ? &min : nullptr, bounds ? &max : nullptr);
    return InsertToJsonArray(root[k.accessors], accessor);
}

// Follows the mesh's first primitive to its POSITION accessor and reads the count there. The
// method is const, so these lookups cannot add empty members to the document. It also serves as
// the check that a mesh index exists.
int GltfWriter::vertexCount(int mesh) const {
    const GltfKeys& k = gltfKeys();
    CHECK(mesh >= 0 && mesh < static_cast<int>(root[k.meshes].size())) << "no glTF mesh " << mesh;
    const int position = root[k.meshes][mesh][k.primitives][0][k.attributes][k.POSITION].asInt();
    return root[k.accessors][position][k.count].asInt();
}

int GltfWriter::AddModel(const std::vector<float>* vertices, const std::vector<std::vector<size_t>>* faces,
                         const std::vector<float>* uv) {
    const GltfKeys& k = gltfKeys();
    CHECK(vertices && faces && uv) << "a glTF mesh needs vertices, faces and texture coordinates";
    const size_t n = vertices->size();
    const size_t V = n / 3;
    const size_t F = faces->size();
    CHECK(V >= 1 && F >= 1) << "a glTF mesh needs at least one vertex and one face";
    CHECK_GE(uv->size(), 6 * F) << "six texture coordinates per face";
    // The sum covers 12 bytes of indices per face, 4 per position float and 8 of texture
    // coordinates per vertex. Checking it as a whole means none of the three appends below can
    // fail halfway, and the int arithmetic on offsets cannot overflow.
    CHECK_LE(12 * F + 4 * n + 8 * V, static_cast<size_t>(INT_MAX) - buffer.size()) << "glTF buffer too large";
    // All faces are checked before the first append. The indices are used below to write into
    // `vertexUv`, so one beyond the vertices would write outside it. Indices after the third are
    // neither checked nor used.
    for (const std::vector<size_t>& face : *faces) {
        CHECK_GE(face.size(), 3u) << "every face needs three vertices";
        for (int c = 0; c < 3; ++c) CHECK_LT(face[c], V) << "face index beyond the vertices";
    }

    std::vector<uint32_t> indices(3 * F);
    // A vertex that no face uses keeps (0, 0).
    std::vector<float> vertexUv(2 * V, 0.0f);
    for (size_t i = 0; i < F; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t vertex = static_cast<uint32_t>((*faces)[i][c]);
            indices[3 * i + c] = vertex;
            vertexUv[2 * vertex] = (*uv)[6 * i + 2 * c];
            vertexUv[2 * vertex + 1] = (*uv)[6 * i + 2 * c + 1];
        }
    }
    // The three blocks must be appended in this order with nothing in between, because the views
    // compute their offsets from S alone. With 2 faces, 4 vertices and S = 0, indices take bytes 0
    // to 23, positions 24 to 71 and texture coordinates 72 to 103.
    const int S = appendBytes(indices.data(), 12 * F);
    appendBytes(vertices->data(), 4 * n);
    appendBytes(vertexUv.data(), 8 * V);

    const int iF = static_cast<int>(F), iN = static_cast<int>(n), iV = static_cast<int>(V);
    Json::Value indexView = CreateBufferView(bufferIndex, S, 12 * iF, ELEMENT_ARRAY_BUFFER, nullptr);
    Json::Value positionView = CreateBufferView(bufferIndex, S + 12 * iF, 4 * iN, ARRAY_BUFFER, nullptr);
    Json::Value uvView = CreateBufferView(bufferIndex, S + 12 * iF + 4 * iN, 8 * iV, ARRAY_BUFFER, nullptr);
    const int indexViewId = InsertToJsonArray(root[k.bufferViews], indexView);
    const int positionViewId = InsertToJsonArray(root[k.bufferViews], positionView);
    const int uvViewId = InsertToJsonArray(root[k.bufferViews], uvView);

    Json::Value min, max;
    // glTF requires min and max on POSITION accessors; the index and texture coordinate accessors
    // go without.
    FindBounds(vertices, min, max);
    Json::Value indexAccessor = CreateAccessor(indexViewId, 0, UNSIGNED_INT, 3 * iF, k.SCALAR, nullptr, nullptr);
    Json::Value positionAccessor = CreateAccessor(positionViewId, 0, FLOAT, iV, k.VEC3, &min, &max);
    Json::Value uvAccessor = CreateAccessor(uvViewId, 0, FLOAT, iV, k.VEC2, nullptr, nullptr);
    const int indexId = InsertToJsonArray(root[k.accessors], indexAccessor);
    const int positionId = InsertToJsonArray(root[k.accessors], positionAccessor);
    const int uvId = InsertToJsonArray(root[k.accessors], uvAccessor);

    Json::Value mesh = CreateMesh(indexId, positionId, uvId);
    const int meshId = InsertToJsonArray(root[k.meshes], mesh);
    Json::Value node(Json::objectValue);
    node[k.mesh] = meshId;
    // The scene lists node indices, not mesh indices. The two can differ once nodes without a mesh
    // are in the list.
    Json::Value nodeId = InsertToJsonArray(root[k.nodes], node);
    InsertToJsonArray(root["scenes"][0][k.nodes], nodeId);
    root["scene"] = 0;
    return meshId;
}

// Flattens both inputs and leaves the remaining checks and all writing to the float overload. The
// null check has to be repeated here because the pointers are dereferenced first.
int GltfWriter::AddModel(const std::vector<cv::Point3f>* vertices, const std::vector<std::vector<size_t>>* faces,
                         const std::vector<std::vector<cv::Point2d>>* uv) {
    CHECK(vertices && faces && uv) << "a glTF mesh needs vertices, faces and texture coordinates";
    std::vector<float> flat;
    flat.reserve(3 * vertices->size());
    for (const cv::Point3f& p : *vertices) flat.insert(flat.end(), {p.x, p.y, p.z});
    // Sized by the faces and not by `uv`, so the other overload always gets its six floats per
    // face. Faces beyond the end of `uv` stay at (0, 0), and surplus entries in `uv` are ignored.
    std::vector<float> flatUv(6 * faces->size(), 0.0f);
    for (size_t f = 0; f < faces->size() && f < uv->size(); ++f) {
        const std::vector<cv::Point2d>& corners = (*uv)[f];
        if (corners.size() != 3) LOG(ERROR) << "Unexpected face size: " << corners.size();
        for (size_t c = 0; c < 3 && c < corners.size(); ++c) {
            // Each face owns a fixed slot of six floats: corner 1 of face 2 goes to positions 14
            // and 15. A short corner list therefore cannot shift the faces after it, and corners
            // after the third are dropped.
            flatUv[6 * f + 2 * c] = static_cast<float>(corners[c].x);
            flatUv[6 * f + 2 * c + 1] = static_cast<float>(corners[c].y);
        }
    }
    return AddModel(&flat, faces, &flatUv);
}

void GltfWriter::AddTexture(int mesh, const std::string& name) {
    Json::Value image(Json::objectValue);
    image[gltfKeys().uri] = name;
    AddImage(mesh, InsertToJsonArray(root[gltfKeys().images], image));
}

void GltfWriter::AddTexture(int mesh, const cv::Mat& image) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg);
    Json::Value entry(Json::objectValue);
    // The JPEG bytes become part of the JSON text, so `buffer` does not grow.
    entry[gltfKeys().uri] = MakeDataUri("image/jpeg", jpeg.data(), jpeg.size());
    AddImage(mesh, InsertToJsonArray(root[gltfKeys().images], entry));
}

// Links by index: the primitive names the material, the material names the texture and the texture
// names the image. A second call for the same mesh adds a new texture and material and points the
// primitive at them; the earlier entries remain in the document.
void GltfWriter::AddImage(int mesh, int image) {
    const GltfKeys& k = gltfKeys();
    vertexCount(mesh);  // the mesh must exist
    Json::Value texture(Json::objectValue);
    texture["source"] = image;
    const int textureId = InsertToJsonArray(root[k.textures], texture);
    Json::Value material(Json::objectValue);
    material["pbrMetallicRoughness"]["baseColorTexture"]["index"] = textureId;
    // glTF takes a missing metallic factor as 1, which would render the textured surface as metal.
    material["pbrMetallicRoughness"]["metallicFactor"] = 0.0;
    root[k.meshes][mesh][k.primitives][0]["material"] = InsertToJsonArray(root["materials"], material);
}

void GltfWriter::AddBlendshapes(int mesh, const std::vector<std::vector<float>>& blendshapes) {
    const GltfKeys& k = gltfKeys();
    if (blendshapes.empty()) return;
    const size_t floats = 3 * static_cast<size_t>(vertexCount(mesh));
    // All targets are checked before the first append, so a wrong length in the last one does not
    // leave the earlier ones in the buffer.
    for (const std::vector<float>& entry : blendshapes) {
        CHECK_EQ(entry.size(), floats) << "every morph target needs x, y, z for each vertex of the mesh";
    }
    const size_t E = 4 * blendshapes.size() * floats;
    CHECK_LE(E, static_cast<size_t>(INT_MAX) - buffer.size()) << "glTF buffer too large";
    // Reserving changes the capacity and not the size, so S is where the first target will land.
    const int S = static_cast<int>(buffer.size());
    // One growth for all targets: 51 of them would otherwise move the buffer again and again.
    buffer.reserve(buffer.size() + E);
    for (const std::vector<float>& entry : blendshapes) appendBytes(entry.data(), 4 * entry.size());

    // glTF demands an explicit stride when several vertex attribute accessors share a view. Twelve
    // bytes is one tightly packed x, y, z.
    int stride = 12;
    Json::Value view = CreateBufferView(bufferIndex, S, static_cast<int>(E), ARRAY_BUFFER, &stride);
    const int viewId = InsertToJsonArray(root[k.bufferViews], view);
    // This reference stays valid while the loop adds accessors and weights, because jsoncpp keeps
    // its values in a std::map, which does not move existing entries.
    Json::Value& primitive = root[k.meshes][mesh][k.primitives][0];
    int offset = 0;
    for (const std::vector<float>& entry : blendshapes) {
        Json::Value min, max;
        FindBounds(&entry, min, max);
        // All targets share the view and differ only in their byte offset. For a mesh of 4
        // vertices each target takes 48 bytes, so the accessors start at 0, 48, 96 and so on.
        Json::Value accessor =
            CreateAccessor(viewId, offset, FLOAT, static_cast<int>(entry.size() / 3), k.VEC3, &min, &max);
        Json::Value target(Json::objectValue);
        target[k.POSITION] = InsertToJsonArray(root[k.accessors], accessor);
        InsertToJsonArray(primitive["targets"], target);
        // Weights grow in step with the targets, since glTF wants as many default weights as there
        // are morph targets.
        Json::Value weight = 0;
        InsertToJsonArray(root[k.meshes][mesh][k.weights], weight);
        offset += static_cast<int>(4 * entry.size());
    }
}

void GltfWriter::AddBlendshapes(int mesh, const std::vector<std::vector<cv::Point3f>>& blendshapes) {
    std::vector<std::vector<float>> flat(blendshapes.size());
    static_assert(sizeof(cv::Point3f) == 3 * sizeof(float), "a point is three packed floats");
    for (size_t b = 0; b < blendshapes.size(); ++b) {
        flat[b].resize(3 * blendshapes[b].size());
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes. Wrong lengths are caught later by the float overload.
        if (!flat[b].empty()) std::memcpy(flat[b].data(), blendshapes[b].data(), flat[b].size() * sizeof(float));
    }
    AddBlendshapes(mesh, flat);
}

void GltfWriter::AddAnimation(int node, std::string name, cv::Mat& weights, float frameTime) {
    const GltfKeys& k = gltfKeys();
    // Looking up a missing key through a non-const value would insert a null member; the const
    // reference keeps a failed check from changing the document.
    const Json::Value& document = root;
    CHECK(node >= 0 && node < static_cast<int>(document[k.nodes].size())) << "no glTF node " << node;
    // The matrix is copied in one block from its first row, so rows with gaps between them, as in
    // a view of some columns of a wider matrix, would put wrong values in the buffer.
    CHECK(!weights.empty() && weights.type() == CV_32FC1 && weights.isContinuous())
        << "morph weights need a continuous CV_32FC1 matrix";
    const size_t R = static_cast<size_t>(weights.rows), C = static_cast<size_t>(weights.cols);
    CHECK_LE(4 * R + 4 * R * C, static_cast<size_t>(INT_MAX) - buffer.size()) << "glTF buffer too large";
    std::vector<float> times(R);
    // Multiplying instead of adding up frame times keeps rounding errors from accumulating over
    // long animations.
    for (size_t r = 0; r < R; ++r) times[r] = static_cast<float>(r) * frameTime;
    const int S = appendBytes(times.data(), 4 * R);
    // Row order is what glTF expects: all weights of the first key frame, then all of the second.
    // The columns have to match the morph targets of the node's mesh in number and order.
    appendBytes(weights.ptr<float>(), 4 * R * C);

    // Input and output share the view; a stride would mark it as vertex data.
    const int iR = static_cast<int>(R), iC = static_cast<int>(C);
    Json::Value view = CreateBufferView(bufferIndex, S, 4 * iR + 4 * iR * iC, BufferViewTarget(0), nullptr);
    const int viewId = InsertToJsonArray(root[k.bufferViews], view);
    Json::Value min(Json::arrayValue), max(Json::arrayValue);
    // glTF requires bounds on the key times. The matrix is known to be non-empty, so there is at
    // least one time to point at. Searching for the extremes also holds when frameTime is
    // negative.
    min[0] = static_cast<double>(*std::min_element(times.begin(), times.end()));
    max[0] = static_cast<double>(*std::max_element(times.begin(), times.end()));
    Json::Value input = CreateAccessor(viewId, 0, FLOAT, iR, k.SCALAR, &min, &max);
    // The weights start right after the times. With 3 rows and 2 columns the times fill 12 bytes,
    // so this accessor has offset 12 and a count of 6.
    Json::Value output = CreateAccessor(viewId, 4 * iR, FLOAT, iR * iC, k.SCALAR, nullptr, nullptr);
    const int inputId = InsertToJsonArray(root[k.accessors], input);
    const int outputId = InsertToJsonArray(root[k.accessors], output);
    Json::Value animation = CreateAnimation(node, inputId, outputId, k.weights, name);
    InsertToJsonArray(root[k.animations], animation);
}

std::string GltfWriter::GetJson() { return Json::StyledWriter().write(root); }

void GltfWriter::WriteToFile(const std::string& path, const std::string& bufferFileName) {
    // The buffer entry records the final size and has to be in `root` before GetJson turns it into
    // text. Each call adds another entry, while the views keep referring to `bufferIndex`.
    Json::Value entry = CreateBuffer(buffer.data(), static_cast<int>(buffer.size()), bufferFileName);
    InsertToJsonArray(root[gltfKeys().buffers], entry);
    std::ofstream file(path, std::ios::trunc);
    file << GetJson();
}

}  // namespace korvilan
