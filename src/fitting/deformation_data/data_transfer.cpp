// A mesh moved by a head's transform field through its precomputed deformation data: fixed
// vertices take their anchor's transform, free ones a smooth blend of it and their neighbours'.
#include "fitting/deformation/sparse_system.h"
#include "fitting/deformation_data/deformation_data.h"
#include "foundation/check.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;

constexpr float kSpringWeight = 0.00001f;
constexpr float kMinLength = 0.0001f;
// Four rows of three channels per head vertex, flattened.
constexpr size_t kCoefficients = 12;

}  // namespace

// Each free vertex becomes one unknown with twelve right-hand sides, one per transform
// coefficient; fixed vertices enter only as constants. Positions change in the last loop, after
// the solve, so the spring lengths all come from the input mesh.
void transferTransform(std::istream& stream, const cv::Mat& transform, std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<float>& matchWeights, std::vector<cv::Mat>* transforms) {
    CHECK(vertices.size() == matchWeights.size());
    // An empty matrix passes as a field of no head vertices; the reader then rejects the first
    // anchor of a mesh that has vertices.
    CHECK(transform.empty() || (transform.type() == CV_32FC3 && transform.isContinuous() && transform.total() % 4 == 0))
        << "A transform field is a continuous CV_32FC3 matrix of four rows per head vertex.";
    const size_t m = vertices.size();
    const size_t headCount = transform.total() / 4;
    fitting_detail::DeformationData data;
    fitting_detail::readDeformationData(stream, m, headCount, data);
    const float* field = headCount > 0 ? transform.ptr<float>() : nullptr;
    // Relies on the continuous layout checked above: anchor 2 starts at float 24. The reader has
    // already bounded the anchors by headCount.
    const auto fieldOf = [&](size_t vertex) { return field + kCoefficients * size_t(data.anchors[vertex]); };

    const size_t none = std::numeric_limits<size_t>::max();
    // Numbers the free vertices without gaps: weights {NaN, 1, 0} give {none, 0, 1} and freeCount
    // 2. Zero weight means free with no pull to the anchor, NaN means fixed.
    std::vector<size_t> compact(m, none);
    size_t freeCount = 0;
    for (size_t j = 0; j < m; ++j) {
        if (!std::isnan(matchWeights[j])) compact[j] = freeCount++;
    }
    std::vector<float> solution;
    if (freeCount > 0) {
        fitting_detail::WideSparseSystem system(freeCount, kCoefficients);
        for (size_t u = 0; u < m; ++u) {
            const size_t x = compact[u];
            if (x == none) continue;
            const float mu = matchWeights[u];
            float diagonal = mu;
            if (mu != 0.0f) system.anchor(x);
            for (size_t k = data.offsets[u]; k < data.offsets[u + 1]; ++k) {
                const size_t vertexIndex = u, neighborIndex = size_t(data.neighbours[k]);
                CHECK(vertexIndex != neighborIndex);
                const float sigma = fitting_detail::springWeight(kSpringWeight, vertices[u], vertices[neighborIndex],
                                                                 kMinLength);
                if (compact[neighborIndex] != none) {
                    system.add(x, compact[neighborIndex], -sigma);
                } else {
                    // A fixed neighbour's transform is known, so its spring term moves to the
                    // right-hand side. It also holds x in place when mu is 0, hence the anchor
                    // call.
                    const float* t = fieldOf(neighborIndex);
                    for (size_t r = 0; r < kCoefficients; ++r) system.rhs(x, r) += sigma * t[r];
                    system.anchor(x);
                }
                diagonal += sigma;
            }
            system.add(x, x, diagonal);
            const float* t = fieldOf(u);
            // Added rather than assigned, because fixed neighbours may already have put their
            // terms in this row.
            for (size_t r = 0; r < kCoefficients; ++r) system.rhs(x, r) += mu * t[r];
        }
        solution = system.solve();
    }

    if (transforms != nullptr) {
        transforms->clear();
        transforms->resize(m);
    }
    for (size_t j = 0; j < m; ++j) {
        const float* q = compact[j] != none ? solution.data() + kCoefficients * compact[j] : fieldOf(j);
        // The header built on q does not own its memory, which belongs to the local solution or to
        // the caller's field; clone gives the caller an independent copy. The const_cast only
        // satisfies the constructor, as clone just reads.
        if (transforms != nullptr) (*transforms)[j] = cv::Mat(3, 4, CV_32F, const_cast<float*>(q)).clone();
        P3& v = vertices[j];
        const float h[4] = {v.x, v.y, v.z, 1.0f};
        float delta[3] = {0.0f, 0.0f, 0.0f};
        // The coefficients give a displacement, not a new position: all zeros leave v in place.
        // The last h is 1, so q[9] to q[11] are a plain shift, while q[0] = 0.1 with v.x = 2 adds
        // 0.2 to x.
        for (size_t k = 0; k < 4; ++k) {
            for (size_t c = 0; c < 3; ++c) delta[c] += h[k] * q[3 * k + c];
        }
        v += P3(delta[0], delta[1], delta[2]);
    }
}

void transferTransform(const std::string& path, const cv::Mat& transform, std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<float>& matchWeights, std::vector<cv::Mat>* transforms) {
    std::ifstream preprocessedDataStream(path, std::ios::binary);
    CHECK(preprocessedDataStream.is_open()) << path;
    transferTransform(preprocessedDataStream, transform, vertices, matchWeights, transforms);
}
