// Sub-meshes: faces below a plane, face selections, vertex masks, face and vertex removal.
#include "core/mesh/mesh.h"

#include "foundation/check.h"

#include <algorithm>
#include <limits>

namespace korvilan {
namespace {

// Marks a dropped vertex in renumbering tables and ends the sorted removal list; no real index
// reaches this value.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// The indices come out ascending, so selections made from a mask keep the order of the faces.
std::vector<size_t> trueIndices(const std::vector<bool>& mask) {
    std::vector<size_t> indices;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) indices.push_back(i);
    }
    return indices;
}

// Per-face arrays other than the faces: kept only while they hold one entry per face.
template <typename T>
void selectPerFace(const std::vector<T>& source, size_t faceCount, const std::vector<size_t>& kept,
                   std::vector<T>& target) {
    // The target is emptied before the source is read, so the two must be different vectors. A
    // source whose size is not faceCount leaves the target empty.
    target.clear();
    if (source.size() != faceCount) return;
    target.reserve(kept.size());
    for (size_t f : kept) target.push_back(source[f]);
}

// Every face of `source` that `kept` lists, in that order, with its per-face data.
void keepFaces(const Mesh& source, const std::vector<size_t>& kept, Mesh& target) {
    // Source and target must be different meshes, since the target's faces are cleared before the
    // source's are copied. An index listed twice in kept yields the face twice.
    const size_t faceCount = source.faces.size();
    target.faces.clear();
    target.faces.reserve(kept.size());
    for (size_t f : kept) {
        CHECK_LT(f, faceCount);
        target.faces.push_back(source.faces[f]);
    }
    const auto& uv = source.parametrization.uvMapping;
    // Texture coordinates are stricter than the other per-face arrays: a wrong count fails here
    // instead of being dropped silently by selectPerFace.
    if (!uv.empty()) CHECK_EQ(uv.size(), faceCount) << "texture coordinates do not match the faces";
    selectPerFace(uv, faceCount, kept, target.parametrization.uvMapping);
    selectPerFace(source.facesTextureIndices, faceCount, kept, target.facesTextureIndices);
    selectPerFace(source.parametrization.faceIndex2patchIndex, faceCount, kept,
                  target.parametrization.faceIndex2patchIndex);
}

}  // namespace

void Mesh::getFacesOnPlaneOrBelow(const cv::Vec<float, 4>& plane, std::vector<bool>* faceMask, Mesh* subset,
                                  float threshold, bool requireAllVertices) const {
    std::vector<bool> below(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const cv::Point3_<float>& v = vertices[i];
        // The comparison is strict and the plane is not normalised. With plane (0,0,1,-2) and
        // threshold 0.5, a vertex at z = 2.4 counts as below and one at z = 2.5 does not.
        below[i] = double(threshold) > double(plane[0]) * v.x + double(plane[1]) * v.y + double(plane[2]) * v.z +
                                           double(plane[3]);
    }
    std::vector<bool> selected(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        // One loop serves both modes. "All" starts at true and flips at the first vertex that is
        // not below; "any" starts at false and flips at the first that is. A face without corners
        // keeps the starting value.
        bool decision = requireAllVertices;
        for (size_t corner : faces[f]) {
            CHECK_LT(corner, vertices.size());
            if (below[corner] != requireAllVertices) {
                decision = !requireAllVertices;
                break;
            }
        }
        selected[f] = decision;
    }
    // The subset must be built before the swap, which takes the selection out of this vector.
    if (subset) getMeshSubsetFromFaces(selected, *subset);
    if (faceMask) faceMask->swap(selected);
}

// All vertices stay, so corner indices and per-vertex data remain valid. Only face numbers change,
// which is why vertex2faces is rebuilt. Working on a local copy lets subset be this mesh itself.
void Mesh::getMeshSubsetFromFaces(const std::vector<size_t>& faceIndices, Mesh& subset) const {
    Mesh result;
    result = *this;
    keepFaces(*this, faceIndices, result);
    result.fillVertex2faces();
    subset = std::move(result);
}

void Mesh::getMeshSubsetFromFaces(const std::vector<bool>& faceMask, Mesh& subset) const {
    getMeshSubsetFromFaces(trueIndices(faceMask), subset);
}

void Mesh::getMeshSubsetFromFaces(const cv::Mat& facesMask, Mesh& subset) const {
    CHECK(facesMask.type() == CV_8UC1);
    CHECK(facesMask.total() == faces.size());
    std::vector<size_t> indices;
    size_t i = 0;
    // Entry (r, c) stands for face r * cols + c. Going through row pointers also handles masks
    // whose rows are not contiguous in memory.
    for (int r = 0; r < facesMask.rows; ++r) {
        const unsigned char* row = facesMask.ptr<unsigned char>(r);
        for (int c = 0; c < facesMask.cols; ++c, ++i) {
            if (row[c]) indices.push_back(i);
        }
    }
    getMeshSubsetFromFaces(indices, subset);
}

// Keeps the vertices with a nonzero mask entry and the faces whose corners are all kept. Vertices
// beyond the end of a short mask are dropped, and surplus entries are ignored. The result is built
// from a fresh Mesh, and vertex2faces is not filled here, unlike in the face subsets.
void Mesh::getMeshSubset(cv::Mat verticesMask, Mesh& subset) const {
    CV_Assert(verticesMask.type() == CV_8UC1);
    Mesh result;
    const size_t vertexCount = vertices.size();
    // Normals and weights are carried over only when there is exactly one per vertex.
    const bool withNormals = verticesNormals.size() == vertexCount && !verticesNormals.empty();
    const bool withWeights = verticesWeights.size() == vertexCount && !verticesWeights.empty();
    result.vertices.reserve(vertexCount);
    if (withNormals) result.verticesNormals.reserve(vertexCount);

    // Old index -> new index, reading the mask row by row and never past the vertices.
    std::vector<size_t> renumber(vertexCount, kNone);
    std::vector<size_t> keptVertices;
    size_t i = 0;
    for (int r = 0; r < verticesMask.rows && i < vertexCount; ++r) {
        const unsigned char* row = verticesMask.ptr<unsigned char>(r);
        for (int c = 0; c < verticesMask.cols && i < vertexCount; ++c, ++i) {
            if (!row[c]) continue;
            // The two tables are inverse to each other. Mask [255, 0, 255, 255] gives renumber [0,
            // none, 1, 2] and keptVertices [0, 2, 3], so face (0,2,3) becomes (0,1,2) and face
            // (0,1,2) is dropped.
            renumber[i] = keptVertices.size();
            keptVertices.push_back(i);
            result.vertices.push_back(vertices[i]);
            if (withNormals) result.verticesNormals.push_back(verticesNormals[i]);
        }
    }
    if (withWeights) {
        result.verticesWeights.reserve(keptVertices.size());
        for (size_t v : keptVertices) result.verticesWeights.push_back(verticesWeights[v]);
    }
    for (const auto& entry : blendshapes) {
        CHECK_EQ(entry.second.size(), vertexCount) << "blendshape " << entry.first << " does not match the vertices";
        std::vector<cv::Point3_<float>>& positions = result.blendshapes[entry.first];
        positions.reserve(keptVertices.size());
        for (size_t v : keptVertices) positions.push_back(entry.second[v]);
    }

    std::vector<size_t> keptFaces;
    result.faces.reserve(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<size_t> mapped(faces[f].size());
        bool keep = true;
        for (size_t k = 0; k < mapped.size() && keep; ++k) {
            const size_t old = faces[f][k];
            // A corner index past the vertices is treated like a dropped vertex and removes its
            // face instead of reading out of range.
            mapped[k] = old < vertexCount ? renumber[old] : kNone;
            keep = mapped[k] != kNone;
        }
        if (!keep) continue;
        keptFaces.push_back(f);
        result.faces.push_back(std::move(mapped));
    }
    const size_t faceCount = faces.size();
    const auto& uv = parametrization.uvMapping;
    if (!uv.empty()) CHECK_EQ(uv.size(), faceCount) << "texture coordinates do not match the faces";
    selectPerFace(uv, faceCount, keptFaces, result.parametrization.uvMapping);
    selectPerFace(facesTextureIndices, faceCount, keptFaces, result.facesTextureIndices);

    // Assigning a cv::Mat shares its pixels, so drawing into the subset's texture also changes
    // this mesh's.
    result.parametrization.texture = parametrization.texture;
    result.textureNames = textureNames;
    result.additionalTextures = additionalTextures;
    result.units = units;
    result.isEncrypted = isEncrypted;
    subset = std::move(result);
}

void Mesh::removeFacesFromMesh(const std::vector<size_t>& faceIndices, Mesh& result) const {
    // Sorted and without repeats, the list can be walked with one cursor alongside the faces.
    // Removing [4, 1, 4] from six faces gives [1, 4, none] and keeps 0, 2, 3, 5. A repeated index
    // would stall the cursor, and later faces would wrongly stay.
    std::vector<size_t> removed(faceIndices);
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    // The end marker equals no face number, so the cursor stops on it and never runs past the
    // list. Indices beyond the last face are ignored in the same way.
    removed.push_back(kNone);
    std::vector<size_t> kept;
    kept.reserve(faces.size());
    size_t cursor = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (f == removed[cursor]) {
            ++cursor;
        } else {
            kept.push_back(f);
        }
    }
    Mesh copy;
    copy = *this;
    keepFaces(*this, kept, copy);
    copy.fillVertex2faces();
    // Removal shifts the face numbers, so edge data is rebuilt, but only if this mesh had any.
    if (!faces2edge.empty()) copy.findEdgesFast(false);
    result = std::move(copy);
}

void Mesh::removeFacesFromMesh(const std::vector<bool>& faceMask, Mesh& result) const {
    removeFacesFromMesh(trueIndices(faceMask), result);
}

// The result is built in a separate mesh and moved in at the end, so a check that throws on the
// way leaves this mesh as it was.
void Mesh::removeFacesFromMesh(const std::vector<size_t>& faceIndices) {
    Mesh result("", true, true, false, nullptr);
    removeFacesFromMesh(faceIndices, result);
    *this = std::move(result);
}

void Mesh::removeFacesFromMesh(const std::vector<bool>& faceMask) {
    Mesh result("", true, true, false, nullptr);
    removeFacesFromMesh(faceMask, result);
    *this = std::move(result);
}

void Mesh::removeUnreferencedVertices(Mesh& result) const {
    // vertex2faces must be current, not just the right size. A used vertex with an empty list
    // would be masked out, and getMeshSubset would drop its faces too.
    CHECK(vertex2faces.size() == vertices.size());
    cv::Mat mask(static_cast<int>(vertices.size()), 1, CV_8UC1);
    // The mask is a single column, so its row number is the vertex index that getMeshSubset
    // counts.
    for (size_t v = 0; v < vertices.size(); ++v) mask.at<unsigned char>(static_cast<int>(v)) = vertex2faces[v].empty() ? 0 : 255;
    getMeshSubset(mask, result);
}

void Mesh::removeUnreferencedVertices() {
    Mesh result("", true, true, false, nullptr);
    removeUnreferencedVertices(result);
    *this = std::move(result);
}

}  // namespace korvilan
