// Based on: Sumner, Popovic. Deformation Transfer for Triangle Meshes. SIGGRAPH 2004 (affine
// maps per element kept smooth by a least-squares coupling of neighbours).
#include "fitting/deformation_data/transform_field.h"

#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

namespace {

using P3 = cv::Point3_<float>;

constexpr double kDataWeight = 1000000.0;
constexpr double kDiagonalFloor = 0.000001;
constexpr float kMinLength = 0.0001f;

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

float neighbourWeight(float smoothness, float d, int power) {
    switch (power) {
        case -2: return smoothness / (d * d);
        case -1: return smoothness / d;
        case 0: return smoothness;
        default: return float(double(smoothness) * std::pow(double(d), double(power)));
    }
}

}  // namespace

void extractTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                      const std::vector<std::vector<size_t>>& faces,
                      const std::vector<cv::Point3_<float>>& transformedVertices, cv::Mat& transform,
                      float weldDistance, float smoothness, int distancePower) {
    CHECK(initialVertices.size() == transformedVertices.size());
    const size_t n = initialVertices.size();
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(initialVertices, faces, neighborhoods, weldDistance);

    fitting_detail::WideSparseSystem system(4 * n, 3);
    for (size_t i = 0; i < n; ++i) {
        const P3& v = initialVertices[i];
        const double h[4] = {v.x, v.y, v.z, 1.0};
        double weight = 0.0;
        cv::Point3d e(0, 0, 0);
        if (!hasNan(transformedVertices[i])) {
            weight = kDataWeight;
            e = cv::Point3d(transformedVertices[i]) - cv::Point3d(v);
        }
        double diagonal[4] = {kDiagonalFloor, kDiagonalFloor, kDiagonalFloor, kDiagonalFloor};
        for (const size_t j : neighborhoods[i]) {
            const size_t vertexIndex = i, neighborIndex = j;
            CHECK(vertexIndex != neighborIndex);
            const float d = std::max(fitting_detail::pointDistance(v, initialVertices[j]), kMinLength);
            const float w = neighbourWeight(smoothness, d, distancePower);
            for (size_t k = 0; k < 4; ++k) {
                system.add(4 * i + k, 4 * j + k, -w);
                diagonal[k] += w;
            }
        }
        for (size_t k = 0; k < 4; ++k) {
            const size_t row = 4 * i + k;
            // The floor ties every coefficient to 0: no part of the system is singular.
            system.anchor(row);
            for (size_t l = 0; l < 4; ++l) system.add(row, 4 * i + l, (k == l ? diagonal[k] : 0.0) + weight * h[k] * h[l]);
            system.rhs(row, 0) = weight * h[k] * e.x;
            system.rhs(row, 1) = weight * h[k] * e.y;
            system.rhs(row, 2) = weight * h[k] * e.z;
        }
    }
    // Assembled and solved in double: the data weight drowns the springs by about 10^10, and
    // in single precision its rounding alone outweighs the springs along the field's
    // directions that only they fix (a global affine map came out wrong by a third).
    fitting_detail::SolveOptions options;
    options.doublePrecision = true;
    // Row r of the solution holds the three channels of field row r.
    std::vector<float> solution = system.solve(options);
    cv::Mat(int(4 * n), 1, CV_32FC3, solution.data()).copyTo(transform);
}

void extractHeadTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                          const std::vector<std::vector<size_t>>& faces,
                          const std::vector<cv::Point3_<float>>& transformedVertices, cv::Mat& transform) {
    extractTransform(initialVertices, faces, transformedVertices, transform, 0.001f, 1e-4f, -2);
}

void applyTransforms(const std::vector<cv::Point3_<float>>& vertices, const std::vector<cv::Mat>& transforms,
                     std::vector<cv::Point3_<float>>& result) {
    const size_t n = vertices.size();
    CHECK(transforms.size() <= 3) << "At most three transform matrices (x, y, z), got " << transforms.size() << ".";
    for (size_t c = 0; c < transforms.size(); ++c) {
        const cv::Mat& m = transforms[c];
        CHECK(m.empty() ? n == 0 : (m.type() == CV_32FC1 && m.isContinuous() && m.total() >= 4 * n))
            << "Transform matrix " << c << " must be a continuous single-channel CV_32F of at least 4 x " << n
            << " elements.";
    }
    std::vector<P3> moved(n);
    for (size_t i = 0; i < n; ++i) {
        const P3& v = vertices[i];
        float delta[3] = {0.0f, 0.0f, 0.0f};
        for (size_t c = 0; c < transforms.size(); ++c) {
            const float* m = transforms[c].ptr<float>() + 4 * i;
            delta[c] = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
        }
        moved[i] = v + P3(delta[0], delta[1], delta[2]);
    }
    result.swap(moved);
}
