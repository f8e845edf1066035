/*
 * Reduces the faces of a view to those turned towards the viewer and decides, pair by pair, which
 * of them are hidden. prepareViewFaces has to run first: it fills parallel arrays that share the
 * index k, and its per-vertex interior flags are complete only after the last face.
 * decideOcclusionPair drops pairs by shared corners and 2D overlap, settles the rest by depth
 * range where the ranges are disjoint, and otherwise asks checkTrianglesOcclusionByPlanes.
 * Verdicts gather in view.hidden, whose flags are set but never cleared while pairs are decided.
 */
#include "mesh/rendering/occlusion_pairs.h"

#include "core/mesh/mesh.h"
#include "foundation/check.h"
#include "foundation/texture_triangle_tests.h"

#include <algorithm>
#include <cmath>

namespace {

bool isFinite(const cv::Point3_<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

int checkTrianglesOcclusionByPlanes(const std::vector<cv::Point_<double>>& triangleA, const cv::Vec<float, 4>& planeA,
                                    const std::vector<cv::Point_<double>>& triangleB, const cv::Vec<float, 4>& planeB,
                                    const std::pair<size_t, size_t>* sharedVertex) {
    // Depth is obtained by dividing by c, which is impossible for a plane that contains the
    // viewing direction.
    if (planeA[2] == 0.0f || planeB[2] == 0.0f) return 2;
    // f = zA - zB over the image, from z = -(a x + b y + d) / c: positive where A is behind B.
    const float ex = planeB[0] / planeB[2] - planeA[0] / planeA[2];
    const float ey = planeB[1] / planeB[2] - planeA[1] / planeA[2];
    const float e0 = planeB[3] / planeB[2] - planeA[3] / planeA[2];
    auto f = [&](const cv::Point_<double>& p) { return static_cast<float>(ex * p.x + ey * p.y + double(e0)); };

    int behindA = 0, frontA = 0;
    for (size_t i = 0; i < 3; ++i) {
        const float value = f(triangleA[i]);
        behindA += value > 0;
        frontA += value < 0;
    }
    // With A at z = 1 and B at z = 2, f is -1 everywhere, so behindA is 0 and B is hidden.
    // Coplanar triangles give f = 0 and end here too, with B hidden. If A's corners fall on both
    // sides, B's corners are tried against A's plane.
    if (sharedVertex == nullptr) {
        if (behindA == 0) return 0;
        if (frontA == 0) return 1;
    }
    int frontB = 0, behindB = 0;
    for (size_t i = 0; i < 3; ++i) {
        const float value = f(triangleB[i]);
        frontB += value > 0;
        behindB += value < 0;
    }
    if (sharedVertex == nullptr) {
        if (frontB == 0) return 0;
        if (behindB == 0) return 1;
        return 2;
    }
    // Both planes pass through the shared vertex, so f should be zero there and its sign is only
    // rounding noise. Its contribution is taken back out of the counts.
    const float atA = f(triangleA[sharedVertex->first]), atB = f(triangleB[sharedVertex->second]);
    behindA -= atA > 0;
    frontA -= atA < 0;
    frontB -= atB > 0;
    behindB -= atB < 0;
    // One sign of f is absent on A and the opposite sign on B, so the triangles lie on different
    // sides of the line where their planes cross, or are coplanar. Neither gives evidence of
    // hiding.
    if (frontA + frontB == 0 || behindA + behindB == 0) return 3;
    if (behindA == 0 || frontB == 0) return 0;
    return frontA > 0 && behindB > 0 ? 4 : 1;
}

namespace mesh_detail {

ViewFaces prepareViewFaces(const std::vector<cv::Point3_<float>>& vertices_camera,
                           const std::vector<std::vector<size_t>>& faces,
                           const std::vector<bool>* alreadyCulledVertices) {
    std::vector<bool> culledVertices(vertices_camera.size(), false);
    if (alreadyCulledVertices != nullptr) {
        CHECK_EQ(alreadyCulledVertices->size(), vertices_camera.size());
        culledVertices = *alreadyCulledVertices;
    }
    const size_t vertexCount = vertices_camera.size();
    // All indices are checked before the loop below uses them to read flags and positions.
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t index : faces[f]) CHECK_LT(index, vertexCount) << "face " << f;
    }

    ViewFaces view;
    view.interior.assign(vertexCount, true);
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::vector<size_t>& face = faces[f];
        // all_of is true for an empty range, so without the first test an empty face would be
        // culled silently here. A single unflagged corner is enough to keep a face.
        bool culled = !face.empty() && std::all_of(face.begin(), face.end(), [&](size_t v) { return culledVertices[v]; });
        // A corner at an unknown position can be neither seen nor hide anything; it must not
        // reach the ordered containers of the sweep either.
        culled = culled || !std::all_of(face.begin(), face.end(), [&](size_t v) { return isFinite(vertices_camera[v]); });
        cv::Point3_<float> n;
        if (!culled) {
            n = korvilan::computeFaceNormal(vertices_camera, face);
            // This is the normal's component along the view axis. Corners (0, 0), (0, 1), (1, 0)
            // at equal depth give n.z = -1 and are kept; the reverse order gives 1 and is culled,
            // as is a degenerate face with a zero normal.
            culled = (0.0f * n.x + 0.0f * n.y) + n.z >= 0.0f;
        }
        if (culled) {
            for (size_t v : face) view.interior[v] = false;
            continue;
        }
        const cv::Point3_<float>& p0 = vertices_camera[face[0]];
        view.planeCoefficient.emplace_back(n.x, n.y, n.z, -(n.x * p0.x + n.y * p0.y + n.z * p0.z));
        view.faceNotCulledIndex2initialIndex.push_back(static_cast<int>(f));
        std::vector<cv::Point_<double>> triangle;
        float zMin = p0.z, zMax = p0.z;
        for (size_t v : face) {
            const cv::Point3_<float>& p = vertices_camera[v];
            triangle.emplace_back(p.x, p.y);
            zMin = std::min(zMin, p.z);
            zMax = std::max(zMax, p.z);
        }
        view.triangles.push_back(std::move(triangle));
        view.zMin.push_back(zMin);
        view.zMax.push_back(zMax);
    }
    view.hidden.assign(view.triangles.size(), false);
    return view;
}

void decideOcclusionPair(ViewFaces& view, const std::vector<std::vector<size_t>>& faces, size_t k, size_t p) {
    std::vector<bool>& hidden = view.hidden;
    const std::vector<float>&zMin = view.zMin, &zMax = view.zMax;
    // When the depth ranges are disjoint the pair can only hide the farther face, so nothing is
    // left to decide once that face is hidden.
    if ((zMin[p] > zMax[k] && hidden[p]) || (zMin[k] > zMax[p] && hidden[k])) return;

    const std::vector<size_t>& faceK = faces[static_cast<size_t>(view.faceNotCulledIndex2initialIndex[k])];
    const std::vector<size_t>& faceP = faces[static_cast<size_t>(view.faceNotCulledIndex2initialIndex[p])];
    size_t shared = 0;
    std::pair<size_t, size_t> corners(0, 0);
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            if (faceK[i] != faceP[j]) continue;
            // Faces meeting at a vertex that no culled face touches lie side by side there.
            if (view.interior[faceK[i]]) return;
            ++shared;
            corners = {i, j};
        }
    }
    // Faces with a common edge are not compared. Three shared corners go on to the overlap test
    // instead, and no shared vertex is passed to the plane test.
    if (shared == 2) return;
    const std::vector<cv::Point_<double>>&a = view.triangles[k], &b = view.triangles[p];
    if (shared == 1) {
        // The pair overlaps near the shared vertex when a corner of one lies inside the other's
        // angle there; the other corners are taken in corner order.
        cv::Point_<double> otherA[2], otherB[2];
        for (size_t i = 0, na = 0, nb = 0; i < 3; ++i) {
            if (i != corners.first) otherA[na++] = a[i];
            if (i != corners.second) otherB[nb++] = b[i];
        }
        const cv::Point_<double>& s = a[corners.first];
        // Three tests cover all cases, since both angles are below 180 degrees: if only otherA[1]
        // lay inside B's angle, a side of B's angle would lie inside A's, which the first two
        // tests find.
        if (!isPointInsideCone(s, otherA[0], otherA[1], otherB[0]) &&
            !isPointInsideCone(s, otherA[0], otherA[1], otherB[1]) &&
            !isPointInsideCone(s, otherB[0], otherB[1], otherA[0])) {
            return;
        }
    } else if (!triTriOverlapTest2D(a, b)) {
        return;
    }

    if (zMin[p] > zMax[k]) {
        hidden[p] = true;
    } else if (zMin[k] > zMax[p]) {
        hidden[k] = true;
    } else {
        // k plays A and p plays B, so verdict 0 hides p and verdict 1 hides k. Swapping the
        // arguments would require swapping the cases and the pair in corners.
        switch (checkTrianglesOcclusionByPlanes(a, view.planeCoefficient[k], b, view.planeCoefficient[p],
                                                 shared == 1 ? &corners : nullptr)) {
            case 0:
                hidden[p] = true;
                break;
            case 1:
                hidden[k] = true;
                break;
            case 2:
            case 4:
                hidden[p] = true;
                hidden[k] = true;
                break;
            case 3:
                break;
            default:
                CHECK(false);
        }
    }
}

}  // namespace mesh_detail
