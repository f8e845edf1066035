/*
 * Lifts a haircut off the head by repeating one cycle: measure where the two surfaces are too
 * close, turn each shortfall into a target position, and let a smoothing solve spread the movement
 * over the haircut. Measuring runs in both directions, since a head vertex can poke through the
 * middle of a haircut face whose corners are all clear. The parallel loops read the haircut and
 * write only to slots of their own index; the haircut itself changes once, at the end of the pass.
 */
#include "avatar/haircuts/haircut_realignment.h"

#include "core/mesh/mesh.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/deformation/mesh_regularization.h"
#include "foundation/check.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kIterations = 10;

ClosestPointFinderParams finderParams() {
    ClosestPointFinderParams params;
    params.mode = 1;
    params.maxDistance = std::numeric_limits<float>::max();
    params.voxelBudget = 100000;
    params.verbose = true;
    return params;
}

double distance(const cv::Point3_<float>& a, const cv::Point3_<float>& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// True when the pair is close enough to be measured; NaN (nothing found) is never close.
bool withinSearch(double d, float searchDistance) { return !std::isnan(d) && !(d > double(searchDistance)); }

}  // namespace

void realignHaircut(const std::vector<cv::Point3_<float>>& headVertices,
                    const std::vector<std::vector<size_t>>& headFaces,
                    std::vector<cv::Point3_<float>>& haircutVertices,
                    const std::vector<std::vector<size_t>>& haircutFaces, float clearance, float searchDistance) {
    if (haircutVertices.empty() || headVertices.empty()) {
        LOG(WARNING) << "empty mesh!";
        return;
    }
    const ClosestPointFinderParams params = finderParams();
    // Built once because the head never moves; the finder over the haircut is rebuilt in each
    // pass.
    const ClosestPointFinder headFinder(headVertices, headFaces, params);
    const size_t haircutCount = haircutVertices.size();

    for (int iteration = 0; iteration < kIterations; ++iteration) {
        // Rest positions and targets start out equal, so a vertex that needs no lift is asked to
        // stay where it is.
        std::vector<cv::Point3_<float>> templ = haircutVertices;
        std::vector<cv::Point3_<float>> targets = haircutVertices;
        std::vector<std::vector<size_t>> links = haircutFaces;

        std::vector<cv::Point3_<float>> normals;
        korvilan::computeVerticesNormals(haircutVertices, haircutFaces, normals);

        cv::parallel_for_(cv::Range(0, int(haircutCount)), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const size_t v = size_t(i);
                const cv::Point3_<float>& p = haircutVertices[v];
                const cv::Point3_<float> c = headFinder.getClosestPoint(p, nullptr);
                if (!withinSearch(distance(p, c), searchDistance)) continue;
                const cv::Point3_<float>& n = normals[v];
                // Signed height above the closest head point along the vertex's own normal,
                // negative when the vertex is inside. With clearance 0.002 and s = -0.001 the
                // target lies 0.003 further along the normal.
                const float s = (p - c).dot(n);
                if (!(s < clearance)) continue;  // also NaN
                targets[v] = p + n * (clearance - s);
            }
        });

        // Handles are found in parallel and appended in head vertex order.
        const ClosestPointFinder haircutFinder(haircutVertices, haircutFaces, params);
        // The face count is no valid face index, so it marks head vertices that need no handle.
        std::vector<size_t> handleFace(headVertices.size(), haircutFaces.size());
        std::vector<cv::Point3_<float>> handleTarget(headVertices.size());
        cv::parallel_for_(cv::Range(0, int(headVertices.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const cv::Point3_<float>& h = headVertices[size_t(i)];
                size_t face = haircutFaces.size();
                const cv::Point3_<float> c = haircutFinder.getClosestPoint(h, &face);
                if (!withinSearch(distance(c, h), searchDistance)) continue;
                if (face >= haircutFaces.size()) continue;
                const cv::Point3_<float> m = computeUnitFaceNormal(haircutVertices, haircutFaces[face]);
                const float s = (c - h).dot(m);
                if (!(s < clearance)) continue;
                handleFace[size_t(i)] = face;
                // The handle rests at the head vertex and is asked to move by the shortfall. If
                // the face is 0.001 above the vertex and the clearance is 0.003, it moves 0.002
                // along the face normal and pulls the linked corners with it.
                handleTarget[size_t(i)] = h + m * (clearance - s);
            }
        });
        for (size_t i = 0; i < headVertices.size(); ++i) {
            if (handleFace[i] >= haircutFaces.size()) continue;
            // Taken before the push, this is the handle's own index: with 500 haircut vertices the
            // first handle is 500. Each link is a two-vertex face joining it to one corner.
            const size_t k = templ.size();
            for (const size_t corner : haircutFaces[handleFace[i]]) links.push_back({k, corner});
            templ.push_back(headVertices[i]);
            targets.push_back(handleTarget[i]);
        }

        const std::vector<float> weights(templ.size(), 1.0f);
        regularizeMesh(templ, targets, weights, links, ALIGN_NONE, 1e-5f, 0.0f, 1e-4f);
        // The solve leaves its result in targets. Handles were appended after the haircut's
        // vertices, so cutting to the old count drops exactly them.
        targets.resize(haircutCount);
        haircutVertices = std::move(targets);
    }
}
