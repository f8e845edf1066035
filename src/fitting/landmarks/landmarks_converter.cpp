// Landmarks tied to the closest reference face by barycentric coordinates.
#include "fitting/landmarks/landmarks_converter.h"

#include "core/mesh/model_file_services.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "foundation/check.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;

// One NaN coordinate is enough to count a point as missing, so the test never looks for a fully
// NaN triple.
bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// The empty corner list is what marks an entry as untied: convertLandmarks tests the number of
// corners and never looks at the weights. The NaN weights only make accidental use visible.
std::pair<std::vector<size_t>, cv::Vec<float, 3>> untied() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {{}, cv::Vec<float, 3>(nan, nan, nan)};
}

}  // namespace

// Only vertices and faces of the reference are requested, and only vertices of the landmark model;
// the loader's other outputs are passed as null.
LandmarksConverter::LandmarksConverter(const std::string& meshPath, const std::string& landmarksPath) {
    std::vector<P3> vertices, landmarks;
    std::vector<std::vector<size_t>> faces;
    morvane::loadModel(meshPath, &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr);
    morvane::loadModel(landmarksPath, &landmarks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    calcDecompositionCoeffs(vertices, faces, landmarks);
}

LandmarksConverter::LandmarksConverter(const std::vector<cv::Point3_<float>>& vertices,
                                       const std::vector<std::vector<size_t>>& faces,
                                       const std::vector<cv::Point3_<float>>& landmarks) {
    calcDecompositionCoeffs(vertices, faces, landmarks);
}

void LandmarksConverter::calcDecompositionCoeffs(const std::vector<cv::Point3_<float>>& vertices,
                                                 const std::vector<std::vector<size_t>>& faces,
                                                 const std::vector<cv::Point3_<float>>& landmarks) {
    // Entries of an earlier call are discarded, and the loop below pushes exactly one entry per
    // landmark on each path, so entry i belongs to landmark i.
    decompositionCoeffs.clear();
    ClosestPointFinderParams params;
    params.mode = 0;
    params.maxDistance = FLT_MAX;
    params.voxelBudget = 100000;
    params.verbose = true;
    const ClosestPointFinder finder(vertices, faces, params);
    const std::vector<std::vector<size_t>>& meshFaces = faces;
    for (const P3& point : landmarks) {
        if (hasNan(point)) {
            decompositionCoeffs.push_back(untied());
            continue;
        }
        // Starts one past the last valid index, so a search that leaves it unwritten is caught by
        // the range test below instead of passing as face 0.
        size_t faceIndex = meshFaces.size();
        const P3 projection = finder.getClosestPoint(point, &faceIndex);
        if (hasNan(projection) || faceIndex >= meshFaces.size()) {
            LOG(ERROR) << "point3d: " << "[" << point.x << ", " << point.y << ", " << point.z << "]"
                       << " IsNaN(projection) || (faceIndex >= mesh.faces.size())";
            decompositionCoeffs.push_back(untied());
            continue;
        }
        CHECK(meshFaces[faceIndex].size() == 3);
        const std::vector<size_t>& face = meshFaces[faceIndex];
        const P3 a = vertices[face[0]];
        const P3 e1 = vertices[face[1]] - a, e2 = vertices[face[2]] - a, r = projection - a;
        // Normal equations of projection = a + u e1 + v e2. With a = (0,0,0), corners (2,0,0) and
        // (0,2,0) and projection (0.5,1,0), A is diag(4,4) and b is (1,2), so u = 0.25, v = 0.5
        // and the weights come out as (0.25, 0.25, 0.5).
        const cv::Matx22f A(e1.dot(e1), e1.dot(e2), e1.dot(e2), e2.dot(e2));
        const cv::Vec2f b(e1.dot(r), e2.dot(r));
        cv::Vec2f uv;
        // The matrix is singular when the two edges are parallel or one has zero length, as with a
        // repeated corner.
        if (!cv::solve(A, b, uv, cv::DECOMP_LU)) {
            LOG(WARNING) << "Wrong system: " << cv::Mat(A) << " " << cv::Mat(b);
            decompositionCoeffs.push_back(untied());
            continue;
        }
        // The first weight is derived from the other two, so the three sum to 1 up to rounding and
        // a translation of the mesh carries the landmark along unchanged.
        decompositionCoeffs.emplace_back(face, cv::Vec<float, 3>(1.0f - uv[0] - uv[1], uv[0], uv[1]));
    }
}

void LandmarksConverter::convertLandmarks(const std::vector<cv::Point3_<float>>& vertices,
                                          std::vector<cv::Point3_<float>>& landmarks) const {
    // All ties are tested in a pass of their own, so the second loop can index `vertices` without
    // further tests.
    for (size_t i = 0; i < decompositionCoeffs.size(); ++i) {
        for (const size_t v : decompositionCoeffs[i].first) {
            CHECK(v < vertices.size()) << "Landmark " << i << " is tied to vertex " << v << ", past the target's "
                                       << vertices.size() << " vertices.";
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Prefilled with NaN, so skipping an untied entry still leaves its slot and keeps the output
    // index equal to the landmark index.
    std::vector<P3> out(decompositionCoeffs.size(), P3(nan, nan, nan));
    for (size_t i = 0; i < decompositionCoeffs.size(); ++i) {
        const auto& [corners, w] = decompositionCoeffs[i];
        if (corners.size() < 3) continue;
        const P3 &a = vertices[corners[0]], &b = vertices[corners[1]], &c = vertices[corners[2]];
        out[i] = P3((w[0] * a.x + w[1] * b.x) + w[2] * c.x, (w[0] * a.y + w[1] * b.y) + w[2] * c.y,
                    (w[0] * a.z + w[1] * b.z) + w[2] * c.z);
    }
    landmarks.swap(out);
}

// With an unreadable file the vertex list is empty, so the first tied landmark fails the range
// check; only a converter without ties gets through.
void LandmarksConverter::convertLandmarks(const std::string& path, std::vector<cv::Point3_<float>>& landmarks) const {
    std::vector<P3> vertices;
    morvane::loadModel(path, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    convertLandmarks(vertices, landmarks);
}
