/*
 * Cuts one mesh where it leaves another and welds the part beyond onto that other mesh.
 * mergeAndTransferTexture drives it: cutMatchedMesh splits the target into a near and a far part
 * over one vertex array, findBoundary supplies directed border edges, and traceContours chains the
 * far part's edges into contours that the gap triangles reach. The steps depend on their order:
 * gap faces go in before the texture transfer, the far part after it, and the atlas comes once the
 * coordinates are shifted. Throughout, faces and texture-coordinate lists are parallel arrays, so
 * whatever adds or drops a face must do the same to its list.
 */
#include "texturing/seam/seam_merge.h"

#include "core/mesh/texture_size.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/mesh_components.h"
#include "mesh/texture/texture_space_mapping.h"
#include "texturing/transfer/texture_transfer.h"

#include <glog/logging.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace {

constexpr float kMatchDistance = 0.003f;
constexpr float kMinContourLength = 0.1f;
// Larger than any face count, so a query that leaves the index untouched also fails the test
// against faces.size().
constexpr size_t kNone = std::numeric_limits<size_t>::max();

using EdgeMap = std::map<std::pair<size_t, size_t>, std::vector<size_t>>;

ClosestPointFinderParams finderParams() {
    ClosestPointFinderParams params;
    params.mode = 1;
    // No limit on the search itself: the threshold is applied later, to the distances computed
    // from the returned points.
    params.maxDistance = FLT_MAX;
    params.voxelBudget = 100000;
    params.verbose = true;
    return params;
}

// The squares are taken in double, so that they neither overflow nor vanish for extreme float
// differences.
double distance(const cv::Point3_<float>& a, const cv::Point3_<float>& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz);
}

// Run before any face index is used to address a vertex array, since the code after it indexes
// unchecked.
void checkFaces(const std::vector<std::vector<size_t>>& faces, size_t vertexCount) {
    for (const auto& face : faces) {
        for (size_t v : face) CHECK(v < vertexCount) << "a face names a missing vertex";
    }
}

// One face piece with its corners' texture coordinates.
struct Corner {
    size_t vertex;
    cv::Point_<double> uv;
};

// Appends to both arrays together to keep them parallel; the corners must come in the winding of
// the face being split.
void addPiece(std::vector<std::vector<size_t>>& faces, UvMapping& uvMapping, const Corner& a, const Corner& b,
              const Corner& c) {
    faces.push_back({a.vertex, b.vertex, c.vertex});
    uvMapping.push_back({a.uv, b.uv, c.uv});
}

// The border walk of the unmatched part: chains of successors from each start, long enough ones kept.
std::vector<std::vector<size_t>> traceContours(const std::vector<cv::Point3_<float>>& vertices, std::vector<bool> flags,
                                               std::vector<std::vector<size_t>> successors,
                                               const std::vector<std::vector<size_t>>& predecessors) {
    std::vector<std::vector<size_t>> contours;
    // Each step either clears the flag of the current vertex or shortens its successor list, so a
    // walk ends even on a closed loop. A loop 0, 1, 2 gives the contour {0, 1, 2}: the start is
    // not repeated, because its flag is already cleared when vertex 2 looks for a successor.
    const auto walk = [&](size_t start) {
        std::vector<size_t> contour;
        size_t cur = start;
        for (;;) {
            std::vector<size_t> candidates;
            for (size_t next : successors[cur]) {
                if (flags[next]) candidates.push_back(next);
            }
            contour.push_back(cur);
            // A vertex where borders touch stays flagged while it has another way out. With
            // successors {x, y} the first visit leaves by x and keeps {y}; the second leaves by y
            // and clears the flag.
            if (candidates.size() < 2) flags[cur] = false;
            if (candidates.empty()) break;
            successors[cur].assign(candidates.begin() + 1, candidates.end());
            cur = candidates.front();
        }
        // The closing edge of a loop is not counted here, as the contour does not repeat its
        // start.
        float length = 0.0f;
        for (size_t i = 1; i < contour.size(); ++i) length += float(distance(vertices[contour[i - 1]], vertices[contour[i]]));
        if (contour.size() >= 2 && length > kMinContourLength) contours.push_back(std::move(contour));
    };
    // Chain heads go first. Started from the middle, an open chain would be broken into two
    // contours.
    for (size_t v = 0; v < flags.size(); ++v) {
        if (flags[v] && predecessors[v].empty()) walk(v);
    }
    // What is still flagged has a predecessor, as on closed loops, where any vertex serves as the
    // start.
    for (size_t v = 0; v < flags.size(); ++v) {
        if (flags[v]) walk(v);
    }
    return contours;
}

// `left` at (0, 0) and `right` beside it at x = left's width, in a zero image of `size`.
cv::Mat sideBySide(const cv::Mat& left, const cv::Mat& right, cv::Size size) {
    cv::Mat atlas = cv::Mat::zeros(size, left.type());
    // Both images must have the atlas's type and fit inside `size`: a region reaching outside the
    // image is an OpenCV error. Callers compare types and sizes first.
    right.copyTo(atlas(cv::Rect(left.cols, 0, right.cols, right.rows)));
    left.copyTo(atlas(cv::Rect(0, 0, left.cols, left.rows)));
    return atlas;
}

}  // namespace

// The outputs are overwritten before the faces of `sourceMesh` are read, so they must not be its
// own arrays; the merge passes locals and copies them back afterwards. Both face lists index the
// same `cutVertices`, which lets the two parts share the vertices along the cut.
void cutMatchedMesh(const korvilan::Mesh& sourceMesh, const korvilan::Mesh& matchMesh,
                    std::vector<cv::Point3_<float>>& cutVertices, std::vector<std::vector<size_t>>& matchedFaces,
                    UvMapping& matchedUvMapping, std::vector<std::vector<size_t>>& unmatchedFaces,
                    UvMapping& unmatchedUvMapping, float matchDistance) {
    cutVertices = sourceMesh.vertices;
    matchedFaces.clear();
    matchedUvMapping.clear();
    unmatchedFaces.clear();
    unmatchedUvMapping.clear();
    const auto& faces = sourceMesh.faces;
    if (faces.empty()) return;
    for (const auto& face : faces) {
        const size_t faceSize = face.size();
        CHECK(faceSize == 3);
    }
    checkFaces(faces, cutVertices.size());
    CHECK(sourceMesh.parametrization.uvMapping.size() == faces.size()) << "one texture-coordinate list per face";
    for (const auto& uv : sourceMesh.parametrization.uvMapping) CHECK(uv.size() == 3) << "three texture coordinates per face";

    const ClosestPointFinder finder(matchMesh.vertices, matchMesh.faces, finderParams());
    std::vector<float> d(cutVertices.size());
    // Each index writes only its own element of `d`, so the threads need no lock.
    cv::parallel_for_(cv::Range(0, int(cutVertices.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            size_t face = kNone;
            const cv::Point3_<float> p = finder.getClosestPoint(cutVertices[size_t(i)], &face);
            const bool found = !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z) && face < matchMesh.faces.size();
            // A vertex with no usable closest point counts as infinitely far and so falls on the
            // unmatched side.
            d[size_t(i)] = found ? float(distance(cutVertices[size_t(i)], p)) : FLT_MAX;
        }
    });

    EdgeMap edges;
    korvilan::computeEdgeToFacesMap(faces, edges);
    std::map<std::pair<size_t, size_t>, size_t> cuts;
    const float t = matchDistance;
    for (const auto& entry : edges) {
        const size_t a = entry.first.first, b = entry.first.second;
        // One direction per edge, so that an edge yields a single new vertex.
        if (!(a < b)) continue;
        // k is the weight of `a` at which the linearly interpolated distance equals t. With t =
        // 0.003, d[a] = 0.001 and d[b] = 0.009 it is -0.006 / -0.008 = 0.75, a point three
        // quarters of the way from b to a.
        const float k = (t - d[b]) / (d[a] - d[b]);
        // Written as a negation so that the NaN of two equal distances (0 / 0) is skipped too. A
        // vertex exactly at t gives k = 0 or 1 and no cut.
        if (!(k > 0.0f && k < 1.0f)) continue;
        // The index is taken before the push, so it names the vertex about to be added. Both
        // orders are stored because the two faces of an edge look it up in opposite directions,
        // and both must find the same vertex.
        cuts[{a, b}] = cuts[{b, a}] = cutVertices.size();
        cutVertices.push_back(cutVertices[a] * k + cutVertices[b] * (1.0f - k));
    }

    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& face = faces[f];
        const auto& uv = sourceMesh.parametrization.uvMapping[f];
        bool side = false;
        size_t c = 0;
        std::vector<Corner> records;
        for (size_t i = 0; i < 3; ++i) {
            const size_t j = (i + 1) % 3;
            const auto cut = cuts.find({face[i], face[j]});
            if (cut == cuts.end()) {
                // With two cuts, one edge is uncut and its two ends lie on the same side, so its
                // first vertex decides for both; `c` remembers which edge it was. With no cut, the
                // last edge decides.
                side = t > d[face[i]];
                c = i;
                continue;
            }
            const cv::Point3_<float>& w = cutVertices[cut->second];
            // r is the weight of corner i, measured again from positions because k refers to the
            // lower vertex index while this face may run the edge the other way. Interpolating per
            // face keeps the coordinates right where neighbouring faces use different places in
            // the texture.
            float r = float(distance(w, cutVertices[face[j]]) / distance(cutVertices[face[i]], cutVertices[face[j]]));
            // A zero-length edge gives 0 / 0 and takes the middle; the clamp absorbs rounding.
            r = std::isnan(r) ? 0.5f : std::min(std::max(r, 0.0f), 1.0f);
            records.push_back({cut->second, uv[i] * double(r) + uv[j] * double(1.0f - r)});
        }
        auto& flaggedFaces = side ? matchedFaces : unmatchedFaces;
        auto& flaggedUv = side ? matchedUvMapping : unmatchedUvMapping;
        auto& otherFaces = side ? unmatchedFaces : matchedFaces;
        auto& otherUv = side ? unmatchedUvMapping : matchedUvMapping;
        // A single cut arises when a corner lies exactly at the distance: with 0.001, 0.003 and
        // 0.005 at t = 0.003 only the edge between the first and last corner is cut. The last
        // uncut edge starts at the 0.003 corner, so the whole face goes to the unmatched side.
        if (records.size() != 2) {
            if (!records.empty()) LOG(WARNING) << f << " " << face.size() << " " << records.size();
            flaggedFaces.push_back(face);
            flaggedUv.push_back(uv);
            continue;
        }
        const Corner p0{face[0], uv[0]}, p1{face[1], uv[1]}, p2{face[2], uv[2]};
        const Corner& w0 = records[0];
        const Corner& w1 = records[1];
        // The corner opposite the uncut edge becomes one triangle on the other side, and the
        // remaining quad is split into two. For c = 0 the cuts lie on edges 1-2 (w0) and 2-0 (w1):
        // the corner piece is w0, p2, w1 and the quad p0, p1, w0, w1. All pieces keep the face's
        // winding.
        if (c == 0) {
            addPiece(otherFaces, otherUv, w0, p2, w1);
            addPiece(flaggedFaces, flaggedUv, p0, w0, w1);
            addPiece(flaggedFaces, flaggedUv, p0, p1, w0);
        } else if (c == 1) {
            addPiece(otherFaces, otherUv, w1, p0, w0);
            addPiece(flaggedFaces, flaggedUv, w0, p1, w1);
            addPiece(flaggedFaces, flaggedUv, p1, p2, w1);
        } else {
            addPiece(otherFaces, otherUv, w0, p1, w1);
            addPiece(flaggedFaces, flaggedUv, p0, w0, w1);
            addPiece(flaggedFaces, flaggedUv, p0, w1, p2);
        }
    }
}

void findBoundary(const std::vector<std::vector<size_t>>& faces, size_t vertexCount,
                  std::vector<bool>& isBoundaryVertex, std::vector<std::pair<size_t, size_t>>& boundaryEdges) {
    checkFaces(faces, vertexCount);
    EdgeMap edges;
    korvilan::computeEdgeToFacesMap(faces, edges);
    isBoundaryVertex.assign(vertexCount, false);
    boundaryEdges.clear();
    for (const auto& entry : edges) {
        const size_t a = entry.first.first, b = entry.first.second;
        if (!(a < b) || entry.second.size() != 1) continue;
        const auto& face = faces[entry.second.front()];
        bool follows = false;
        for (size_t i = 0; i < face.size(); ++i) follows = follows || (face[i] == a && face[(i + 1) % face.size()] == b);
        // Reversing the edge lets a new triangle {first, second, x} be attached with a winding
        // consistent with its neighbour. A lone face (0, 1, 2) gives (1, 0), (0, 2) and (2, 1),
        // which chain into the loop 0, 2, 1.
        boundaryEdges.emplace_back(follows ? b : a, follows ? a : b);
        isBoundaryVertex[a] = isBoundaryVertex[b] = true;
    }
}

void mergeAndTransferTexture(korvilan::Mesh& mesh, const korvilan::Mesh& referenceMesh, korvilan::Mesh& targetMesh,
                             const cv::Mat& regionMask, const cv::Mat& aoTexture) {
    // Fixed at the count on entry: later on, an index below n is an original vertex and n + i
    // stands for cutVertices[i].
    const size_t n = mesh.vertices.size();
    checkFaces(mesh.faces, n);
    CHECK(mesh.parametrization.uvMapping.size() == mesh.faces.size()) << "one texture-coordinate list per face";
    // Refused before either mesh changes: the transfer and the shading would only see these
    // after the join.
    checkFaces(referenceMesh.faces, referenceMesh.vertices.size());
    const cv::Mat& meshTexture = mesh.parametrization.texture;
    CHECK(!meshTexture.empty() && !targetMesh.parametrization.texture.empty() && meshTexture.depth() == CV_8U)
        << "both meshes need 8-bit textures";
    CHECK(mesh.parametrization.texture.type() == targetMesh.parametrization.texture.type());
    CHECK_EXPANDED(regionMask.type() == CV_8UC1);
    CHECK(regionMask.size() == mesh.parametrization.texture.size());
    CHECK(aoTexture.size() == meshTexture.size() && aoTexture.type() == meshTexture.type())
        << "the AO texture must have the texture's size and type";

    std::vector<cv::Point3_<float>> cutVertices;
    std::vector<std::vector<size_t>> matchedFaces, unmatchedFaces;
    UvMapping matchedUv, unmatchedUv;
    cutMatchedMesh(targetMesh, mesh, cutVertices, matchedFaces, matchedUv, unmatchedFaces, unmatchedUv, kMatchDistance);
    // The target keeps the whole vertex array, including vertices that only the unmatched faces
    // use.
    targetMesh.vertices = cutVertices;
    targetMesh.faces = matchedFaces;
    targetMesh.parametrization.uvMapping = matchedUv;

    std::vector<bool> referenceBorder, meshBorder, seamBorder;
    std::vector<std::pair<size_t, size_t>> referenceEdges, meshEdges, seamEdges;
    findBoundary(referenceMesh.faces, referenceMesh.vertices.size(), referenceBorder, referenceEdges);
    findBoundary(mesh.faces, n, meshBorder, meshEdges);
    findBoundary(unmatchedFaces, cutVertices.size(), seamBorder, seamEdges);

    // The first vertex of `mesh` at each border position of the reference stays open.
    std::map<std::tuple<float, float, float>, size_t> firstAt;
    // Counting down lets the lowest index overwrite the others at a position. NaN positions are
    // left out because they have no consistent order as map keys; matching is by exact
    // coordinates.
    for (size_t v = n; v-- > 0;) {
        const auto& p = mesh.vertices[v];
        if (!std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z)) firstAt[{p.x, p.y, p.z}] = v;
    }
    std::vector<bool> shared(n, false);
    for (size_t v = 0; v < referenceBorder.size(); ++v) {
        if (!referenceBorder[v]) continue;
        const auto& p = referenceMesh.vertices[v];
        const auto found = firstAt.find({p.x, p.y, p.z});
        if (found != firstAt.end()) shared[found->second] = true;
    }

    std::vector<std::vector<size_t>> successors(cutVertices.size()), predecessors(cutVertices.size());
    for (const auto& [a, b] : seamEdges) {
        successors[a].push_back(b);
        predecessors[b].push_back(a);
    }
    std::vector<cv::Point_<double>> meshVerticesUv(n, cv::Point_<double>(0, 0));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& uv = mesh.parametrization.uvMapping[f];
        // Where faces disagree about a vertex's coordinates, the last face wins.
        for (size_t c = 0; c < std::min(mesh.faces[f].size(), uv.size()); ++c) meshVerticesUv[mesh.faces[f][c]] = uv[c];
    }

    // Gap triangles are textured from the mesh's own image, so seam vertices need coordinates
    // there, taken at their closest point on the reference. The zeros of other vertices are never
    // used, as contours hold border vertices only.
    std::vector<cv::Point_<double>> seamUv(cutVertices.size(), cv::Point_<double>(0, 0));
    {
        const ClosestPointFinder finder(referenceMesh.vertices, referenceMesh.faces, finderParams());
        cv::parallel_for_(cv::Range(0, int(cutVertices.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                if (!seamBorder[size_t(i)]) continue;
                size_t face = kNone;
                const cv::Point3_<float> p = finder.getClosestPoint(cutVertices[size_t(i)], &face);
                seamUv[size_t(i)] = point2pixel(referenceMesh, face, p);
            }
        });
    }
    const std::vector<std::vector<size_t>> contours = traceContours(cutVertices, seamBorder, successors, predecessors);

    // Open border edges of `mesh` to their nearest contour vertex; without one they stay open.
    std::vector<std::vector<size_t>> attached(cutVertices.size());
    for (const auto& [a, b] : meshEdges) {
        if (shared[a]) continue;
        const cv::Point3_<float> m = (mesh.vertices[a] + mesh.vertices[b]) * 0.5f;
        double best = std::numeric_limits<double>::max();
        size_t nearest = kNone;
        for (const auto& contour : contours) {
            for (size_t v : contour) {
                const double dist = distance(cutVertices[v], m);
                if (dist < best) best = dist, nearest = v;
            }
        }
        if (nearest == kNone) continue;
        attached[nearest].push_back(a);
        attached[nearest].push_back(b);
        // This names a vertex that is appended only after the contour loop, so until then nothing
        // may look up positions through mesh.faces.
        mesh.faces.push_back({a, b, n + nearest});
        mesh.parametrization.uvMapping.push_back({meshVerticesUv[a], meshVerticesUv[b], seamUv[nearest]});
    }
    for (const auto& contour : contours) {
        std::vector<size_t> positions;
        for (size_t i = 0; i < contour.size(); ++i) {
            if (!attached[contour[i]].empty()) positions.push_back(i);
        }
        if (positions.size() < 2) {
            LOG(WARNING) << "Unmatched contour!";
            continue;
        }
        // Adjacent border edges of the mesh share a vertex; if they were attached to different
        // contour vertices, the stretch between is filled by a fan around that shared vertex. For
        // a contour of 6 with positions {1, 4}, the first fan covers 1-2, 2-3 and 3-4, the second
        // wraps over 4-5, 5-0 and 0-1.
        for (size_t j = 0; j < positions.size(); ++j) {
            const size_t from = positions[j], to = positions[(j + 1) % positions.size()];
            const auto& here = attached[contour[from]];
            const auto& there = attached[contour[to]];
            const auto common = std::find_if(here.begin(), here.end(), [&](size_t x) {
                return std::find(there.begin(), there.end(), x) != there.end();
            });
            if (common == here.end()) {
                LOG(WARNING) << "Incomplete contour!";
                continue;
            }
            for (size_t i = from; i != to; i = (i + 1) % contour.size()) {
                const size_t u = contour[i], w = contour[(i + 1) % contour.size()];
                mesh.faces.push_back({n + u, n + w, *common});
                mesh.parametrization.uvMapping.push_back({seamUv[u], seamUv[w], meshVerticesUv[*common]});
            }
        }
    }
    // Has to precede the transfer, which receives faces that already name these vertices.
    mesh.vertices.insert(mesh.vertices.end(), cutVertices.begin(), cutVertices.end());

    LOG(INFO) << "Transfer texture...";
    cv::Mat outputMask;
    transferTexture(targetMesh, regionMask, mesh, outputMask, nullptr);
    // An AO value of 255 leaves a colour as it is; 128 turns 200 into 100. Done after the transfer
    // so that the transferred colours are shaded, and before the atlas so that the target's half
    // is not.
    mesh.parametrization.texture = mesh.parametrization.texture.mul(aoTexture, 1.0 / 255.0);
    LOG(INFO) << "done.";

    // Texture coordinates are in pixels, so moving to the right half means adding the left image's
    // width: with 2048 columns, x = 100 becomes 2148. It must be read before the atlas replaces
    // the texture.
    const double shift = mesh.parametrization.texture.cols;
    for (size_t f = 0; f < unmatchedFaces.size(); ++f) {
        for (size_t& v : unmatchedFaces[f]) v += n;
        for (auto& p : unmatchedUv[f]) p.x += shift;
        mesh.faces.push_back(std::move(unmatchedFaces[f]));
        mesh.parametrization.uvMapping.push_back(std::move(unmatchedUv[f]));
    }

    const cv::Mat& own = mesh.parametrization.texture;
    const cv::Mat& other = targetMesh.parametrization.texture;
    // Rounding the size up only adds black padding at the right and bottom; pixel coordinates stay
    // valid.
    const cv::Size atlasSize(roundTextureSize(own.cols + other.cols), roundTextureSize(std::max(own.rows, other.rows)));
    mesh.parametrization.texture = sideBySide(own, other, atlasSize);
    for (const auto& [name, texture] : targetMesh.additionalTextures) {
        const auto found = mesh.additionalTextures.find(name);
        if (found == mesh.additionalTextures.end()) continue;
        // A pair wider or taller than the main textures' atlas would leave it.
        if (found->second.type() != texture.type() || found->second.cols + texture.cols > atlasSize.width ||
            std::max(found->second.rows, texture.rows) > atlasSize.height) {
            LOG(WARNING) << "Mismatched additional textures!";
            continue;
        }
        found->second = sideBySide(found->second, texture, atlasSize);
    }

    std::vector<std::vector<std::vector<size_t>>> components;
    std::vector<size_t> faceComponents;
    findMeshConnectedComponents(mesh.vertices.size(), mesh.faces, components, &faceComponents);
    // A component survives if any of its faces touches an original vertex, so a far piece that no
    // gap triangle joined to the mesh is dropped here. This relies on the numbering around n and
    // must come before vertices are removed.
    std::vector<bool> keep(components.size(), false);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (size_t v : mesh.faces[f]) keep[faceComponents[f]] = keep[faceComponents[f]] || v < n;
    }
    std::vector<std::vector<size_t>> faces;
    UvMapping uvMapping;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!keep[faceComponents[f]]) continue;
        faces.push_back(std::move(mesh.faces[f]));
        uvMapping.push_back(std::move(mesh.parametrization.uvMapping[f]));
    }
    mesh.faces = std::move(faces);
    mesh.parametrization.uvMapping = std::move(uvMapping);
    // Last, because it renumbers the vertices and ends the meaning of n. It clears out cut
    // vertices used only by the matched part or by dropped pieces; coordinates are stored per
    // corner and need no change.
    removeUnreferencedVertices(mesh.vertices, mesh.faces);
}
