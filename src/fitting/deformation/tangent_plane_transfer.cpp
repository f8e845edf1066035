// Points carried along with a deforming surface by keeping their signed distances to its
// tangent planes, a small least-squares system per point.
#include "fitting/deformation/deformation_transfer.h"

#include "core/mesh/mesh.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

namespace {
using P3 = cv::Point3_<float>;
}  // namespace

// Solves a separate 3x3 weighted least-squares system for each point: every initial vertex
// contributes one plane equation, so the cost is points times vertices, and the results overwrite
// `vertices`.
void transferTransform_hair(const std::vector<cv::Point3_<float>>& initialVertices,
                            const std::vector<std::vector<size_t>>& faces,
                            const std::vector<cv::Point3_<float>>& transformedVertices,
                            std::vector<cv::Point3_<float>>& vertices, float normalOffset) {
    CHECK(transformedVertices.size() == initialVertices.size());
    std::vector<P3> initialNormals, transformedNormals;
    korvilan::computeVerticesNormals(initialVertices, faces, initialNormals);
    korvilan::computeVerticesNormals(transformedVertices, faces, transformedNormals);
    for (P3& p : vertices) {
        cv::Matx33f A = cv::Matx33f::zeros();
        cv::Vec3f b(0, 0, 0);
        for (size_t j = 0; j < initialVertices.size(); ++j) {
            const P3& nu = initialNormals[j];
            const P3& mu = transformedNormals[j];
            // The new position x is asked to satisfy mu.dot(x) = E. With normalOffset 0, a point 2
            // above a plane of normal (0, 0, 1) whose vertex moves to z = 5 gives E = 2 + 5, so
            // x.z = 7.
            const float E = (p - initialVertices[j]).dot(nu) + normalOffset + transformedVertices[j].dot(mu);
            // A NaN in either normal makes E NaN, and one such term would spoil the sums A and b
            // for good.
            if (std::isnan(E)) continue;
            const P3 r = p - initialVertices[j];
            const double d = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
            // The floor keeps K finite when the point coincides with a vertex.
            const float m = float(std::max(d, 0.001));
            const float K = 1.0f / (m * m * m);
            const cv::Vec3f v(mu.x, mu.y, mu.z);
            A += K * (v * v.t());
            b += K * E * v;
        }
        cv::Vec3f x;
        CHECK(cv::solve(A, b, x));
        p = P3(x[0], x[1], x[2]);
    }
}
