// Bone links carried from a skinned template onto other meshes, against a brute-force
// reference over every template triangle; and the quaternion product.
#include "avatar/skeleton/skeleton_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "blendshape_fixtures/blendshape_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

namespace {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;
using Weights = std::vector<cv::Vec<float, 4>>;
using Indices = std::vector<cv::Vec<int, 4>>;

// Sets mode alone and leaves the other parameters at their defaults, so a test can compare this
// setting with a plain ClosestPointFinderParams().
ClosestPointFinderParams everyFace() {
    ClosestPointFinderParams params;
    params.mode = 0;
    return params;
}

struct Transfer {
    Weights weights;
    Indices bones;
};

// Builds the finder and calls transferSkeleton with the same template vertices and faces, because
// the faces the finder reports are looked up again in that template. The target mesh gets vertices
// and nothing else. Fresh output vectors are passed in, so their sizes afterwards come from the
// call itself.
Transfer transfer(const std::vector<P3>& templ, const Faces& faces, const Weights& w, const Indices& b,
                  const std::vector<P3>& target, float minFactor,
                  const ClosestPointFinderParams& params = everyFace()) {
    const ClosestPointFinder finder(templ, faces, params);
    korvilan::Mesh mesh;
    mesh.vertices = target;
    Transfer out;
    korvilan::transferSkeleton(finder, templ, faces, w, b, mesh, out.weights, out.bones, minFactor);
    return out;
}

cv::Vec3d toDouble(const P3& p) { return cv::Vec3d(p.x, p.y, p.z); }

// Closest point of a triangle with its barycentric coordinates (Ericson, Real-Time Collision
// Detection, 5.1.5), in double.
cv::Vec3d closestBarycentric(const cv::Vec3d& p, const cv::Vec3d& a, const cv::Vec3d& b, const cv::Vec3d& c) {
    // The dot products d1 to d6 place p along ab and ac as seen from each corner in turn, and
    // their signs pick the nearest corner, edge or the interior. With A (0,0,0), B (1,0,0), C
    // (0,1,0) and p (0.5,-1,0), d1 = 0.5, d3 = -0.5 and vc = -1, so edge AB is chosen with v = 0.5
    // and the result is {0.5, 0.5, 0}.
    const cv::Vec3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return {1, 0, 0};
    const cv::Vec3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return {0, 1, 0};
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        // d1 - d3 equals the squared length of ab, so v is the fraction of the way from a to b.
        const double v = d1 / (d1 - d3);
        return {1 - v, v, 0};
    }
    const cv::Vec3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return {0, 0, 1};
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return {1 - w, 0, w};
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {0, 1 - w, w};
    }
    // Reached when no corner or edge claimed the point. For p (0.25, 0.25, 0) in the unit right
    // triangle, va = 0.5 and vb = vc = 0.25, which gives {0.5, 0.25, 0.25}; the three coordinates
    // sum to 1.
    const double denom = 1 / (va + vb + vc);
    return {1 - vb * denom - vc * denom, vb * denom, vc * denom};
}

// The reference: closest point over every triangle, interpolated links, the four heaviest
// bones, the distance fade. Weights only, heaviest first, with their bones.
std::vector<std::pair<double, int>> referenceLinks(const std::vector<P3>& templ, const Faces& faces, const Weights& w,
                                                   const Indices& b, const P3& point, float minFactor) {
    const cv::Vec3d p(point.x, point.y, point.z);
    double best = std::numeric_limits<double>::max();
    size_t bestFace = 0;
    cv::Vec3d bestCoordinates;
    for (size_t f = 0; f < faces.size(); ++f) {
        const cv::Vec3d corners[3] = {toDouble(templ[faces[f][0]]), toDouble(templ[faces[f][1]]),
                                      toDouble(templ[faces[f][2]])};
        const cv::Vec3d coordinates = closestBarycentric(p, corners[0], corners[1], corners[2]);
        const cv::Vec3d q = coordinates[0] * corners[0] + coordinates[1] * corners[1] + coordinates[2] * corners[2];
        const double d = cv::norm(p - q);
        // The strict comparison keeps the first of several equally near faces. On a shared edge
        // that choice does not alter the weights, since the corner opposite the edge has
        // coordinate 0 in either face.
        if (d < best) {
            best = d;
            bestFace = f;
            bestCoordinates = coordinates;
        }
    }
    // Sums the contributions of a bone that several corners share. The map also iterates in
    // ascending bone order, and the stable sort below relies on that to put the smaller bone first
    // among equal weights.
    std::map<int, double> bones;
    for (int j = 0; j < 3; ++j) {
        const size_t t = faces[bestFace][j];
        for (int k = 0; k < 4; ++k)
            if (w[t][k] > 0) bones[b[t][k]] += w[t][k] * bestCoordinates[j];
    }
    std::vector<std::pair<double, int>> sorted;
    for (const auto& [bone, weight] : bones) sorted.emplace_back(weight, bone);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    // Full weight up to 0.003 from the surface, then a linear fall to zero at 0.03: a distance of
    // 0.0165 gives 0.0135 / 0.027 = 0.5. The floor is applied before the cap of 1, so a minFactor
    // above one still yields 1.
    const double factor = std::min(std::max((0.03 - best) / 0.027, double(minFactor)), 1.0);
    // Cut after sorting so the lightest bones are the ones dropped; the remaining weights are not
    // rescaled to make up for them.
    sorted.resize(std::min<size_t>(sorted.size(), 4));
    for (auto& entry : sorted) entry.first *= factor;
    return sorted;
}

// Links from smooth bone fields: each vertex takes the four nearest of ten bone centres on the
// head, weighted by inverse distance; neighbouring vertices share most bones.
void headLinks(const std::vector<P3>& vertices, Weights& weights, Indices& bones) {
    std::vector<P3> centres;
    for (int i = 0; i < 10; ++i)
        centres.emplace_back(0.08f * std::cos(0.7f * i), 0.1f * std::sin(1.3f * i), 0.09f * std::cos(2.1f * i + 1));
    for (const P3& v : vertices) {
        std::vector<std::pair<float, int>> near;
        // The distance comes first in the pair, so sorting ranks by nearness and falls back to the
        // bone number on a tie.
        for (int i = 0; i < 10; ++i) near.emplace_back(static_cast<float>(cv::norm(v - centres[i])), i);
        std::sort(near.begin(), near.end());
        cv::Vec<float, 4> w;
        cv::Vec<int, 4> b;
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            // The added 0.01 bounds the raw weight at 100 when a vertex lies exactly on a bone
            // centre, where a plain inverse would divide by zero.
            w[k] = 1 / (near[k].first + 0.01f);
            b[k] = near[k].second;
            sum += w[k];
        }
        weights.push_back(w / sum);
        bones.push_back(b);
    }
}

// Compares transferSkeleton, slot by slot, with the exhaustive double-precision search in
// referenceLinks on a sample of displaced head vertices.
TEST(SkeletonTransfer, MatchesBruteForceClosestPointsOverTheTemplate) {
    const blendshape_fixtures::TemplateMesh& head = blendshape_fixtures::headSizedTemplate();
    Weights weights;
    Indices bones;
    headLinks(head.vertices, weights, bones);
    // Points off the surface by 0 to 3.6 cm, inside and outside, so the fade takes every value.
    std::vector<P3> targets;
    for (size_t i = 0; i < head.vertices.size(); i += 37) {
        // Adding one hundredth of another vertex moves the point sideways, so the nearest template
        // point is not simply the vertex it started from.
        const P3 v = head.vertices[i] + head.vertices[(i * 7 + 3) % head.vertices.size()] * 0.01f;
        // The offset cycles through 13 steps: -0.006 at step 0, 0 at step 2 and 0.03 at step 12.
        // The scaling on the next line then moves the point along its ray from the origin by that
        // distance.
        const float offset = 0.036f * static_cast<float>((i / 37) % 13) / 12.f - 0.006f;
        targets.push_back(v * (1 + offset / static_cast<float>(cv::norm(v))));
    }
    const float minFactor = 0.1f;
    const Transfer out = transfer(head.vertices, head.faces, weights, bones, targets, minFactor);
    ASSERT_EQ(out.weights.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::vector<std::pair<double, int>> expected =
            referenceLinks(head.vertices, head.faces, weights, bones, targets[i], minFactor);
        for (int k = 0; k < 4; ++k) {
            // The reference may hold fewer than four bones, and slots beyond its end must carry
            // zero weight.
            const double weight = k < static_cast<int>(expected.size()) ? expected[k].first : 0.0;
            EXPECT_NEAR(out.weights[i][k], weight, 2e-5) << "target " << i << " slot " << k;
            // Bones are compared where no other slot's weight is as heavy.
            bool distinct = weight > 1e-4;
            // Float and double arithmetic may order two nearly equal weights differently, so a
            // bone number is compared only when its weight stands at least 1e-4 apart from the
            // others.
            for (size_t m = 0; m < expected.size(); ++m)
                if (static_cast<int>(m) != k && std::fabs(expected[m].first - weight) < 1e-4) distinct = false;
            if (distinct) {
                EXPECT_EQ(out.bones[i][k], expected[k].second) << "target " << i << " slot " << k;
            }
        }
    }
}

// Each template vertex lies at distance 0 from its own surface, so the fade factor is 1 even with
// a floor of 0 and the vertex should get its own links back. This run uses the default finder
// parameters.
TEST(SkeletonTransfer, KeepsTheTemplatesOwnLinksSortedByWeight) {
    const blendshape_fixtures::TemplateMesh& head = blendshape_fixtures::headSizedTemplate();
    Weights weights;
    Indices bones;
    headLinks(head.vertices, weights, bones);
    const Transfer out =
        transfer(head.vertices, head.faces, weights, bones, head.vertices, 0.f, ClosestPointFinderParams());
    for (size_t i = 0; i < head.vertices.size(); ++i) {
        std::vector<std::pair<float, int>> own;
        // Negating the weight lets an ascending pair sort put the heaviest first and still break
        // ties towards the smaller bone; the sign is undone in the comparison.
        for (int k = 0; k < 4; ++k) own.emplace_back(-weights[i][k], bones[i][k]);
        std::sort(own.begin(), own.end());
        for (int k = 0; k < 4; ++k) {
            ASSERT_NEAR(out.weights[i][k], -own[k].first, 1e-5) << "vertex " << i;
            ASSERT_EQ(out.bones[i][k], own[k].second) << "vertex " << i;
        }
    }
}

// One triangle A (0, 0, 0), B (1, 0, 0), C (0, 1, 0) with chosen links.
TEST(SkeletonTransfer, OrdersFadesAndFillsTheSlots) {
    const std::vector<P3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Faces faces = {{0, 1, 2}};
    using W = cv::Vec<float, 4>;
    using B = cv::Vec<int, 4>;
    struct Case {
        const char* name;
        Weights weights;
        Indices bones;
        P3 target;
        float minFactor;
        W expectedWeights;
        B expectedBones;
    };
    // All three corners carry bone 5 at full weight, so interpolation gives 1 anywhere on the
    // triangle and the result shows the distance factor alone.
    const Weights bone5(3, W(1, 0, 0, 0));
    const Indices bone5Indices(3, B(5, 0, 0, 0));
    // In the six-bone case the target is the midpoint of AB, with coordinates 0.5, 0.5, 0. Bones 1
    // to 4 get 0.2, 0.15, 0.1 and 0.05, bone 5 gets 0.45 and bone 6 gets 0.05; the best four sum
    // to 0.9 and stay that way. At corner A, bones 7 and 9 enter with a summed weight of 0, which
    // is why they still occupy slots, ordered by number.
    const Case cases[] = {
        {"on the surface", bone5, bone5Indices, {0.25f, 0.25f, 0}, 0, W(1, 0, 0, 0), B(5, 0, 0, 0)},
        {"halfway down the fade", bone5, bone5Indices, {0.25f, 0.25f, 0.0165f}, 0, W(0.5f, 0, 0, 0), B(5, 0, 0, 0)},
        {"past the fade", bone5, bone5Indices, {0.25f, 0.25f, 0.1f}, 0.2f, W(0.2f, 0, 0, 0), B(5, 0, 0, 0)},
        {"a floor above one", bone5, bone5Indices, {0.25f, 0.25f, 0.1f}, 1.5f, W(1, 0, 0, 0), B(5, 0, 0, 0)},
        {"bones at corners of coordinate 0 take slots ahead of the empty ones",
         {W(1, 0, 0, 0), W(1, 0, 0, 0), W(1, 0, 0, 0)},
         {B(5, 0, 0, 0), B(9, 0, 0, 0), B(7, 0, 0, 0)},
         {0, 0, 0},
         0,
         W(1, 0, 0, 0),
         B(5, 7, 9, 0)},
        {"equal weights: the smaller bone first",
         {W(0.5f, 0.5f, 0, 0), W(1, 0, 0, 0), W(1, 0, 0, 0)},
         {B(8, 2, 0, 0), B(8, 0, 0, 0), B(8, 0, 0, 0)},
         {0, 0, 0},
         0,
         W(0.5f, 0.5f, 0, 0),
         B(2, 8, 0, 0)},
        {"the four heaviest of six bones, not renormalised",
         {W(0.4f, 0.3f, 0.2f, 0.1f), W(0.9f, 0.1f, 0, 0), W(1, 0, 0, 0)},
         {B(1, 2, 3, 4), B(5, 6, 0, 0), B(7, 0, 0, 0)},
         {0.5f, 0, 0},
         0,
         W(0.45f, 0.2f, 0.15f, 0.1f),
         B(5, 1, 2, 3)},
        {"zero, negative and NaN weights are skipped",
         {W(0, -1, std::nanf(""), 1), W(0, 0, 0, 1), W(0, 0, 0, 1)},
         {B(1, 2, 3, 4), B(1, 2, 3, 4), B(1, 2, 3, 4)},
         {0.2f, 0.2f, 0},
         0,
         W(1, 0, 0, 0),
         B(4, 0, 0, 0)},
        {"nothing found for a NaN vertex", bone5, bone5Indices, {std::nanf(""), 0, 0}, 0, W(0, 0, 0, 0), B(0, 0, 0, 0)},
        {"nothing found for an infinite vertex",
         bone5,
         bone5Indices,
         {std::numeric_limits<float>::infinity(), 0, 0},
         0,
         W(0, 0, 0, 0),
         B(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must give the same links under both finder settings.
        for (const ClosestPointFinderParams& params : {everyFace(), ClosestPointFinderParams()}) {
            const Transfer out = transfer(triangle, faces, c.weights, c.bones, {c.target}, c.minFactor, params);
            ASSERT_EQ(out.weights.size(), 1u);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(out.weights[0][k], c.expectedWeights[k], 1e-5) << "slot " << k;
            EXPECT_EQ(out.bones[0], c.expectedBones);
        }
    }
}

// Three collinear corners have no unique barycentric solution, so each corner is expected to count
// one third. The target is 0.1 away, beyond the fade, and the floor of 1 keeps the thirds
// unscaled; equal weights then leave bones 1, 2, 3 in ascending order.
TEST(SkeletonTransfer, DegenerateTriangleSharesTheWeightEqually) {
    const std::vector<P3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const Weights weights(3, cv::Vec<float, 4>(1, 0, 0, 0));
    const Indices bones = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
    testing_support::LogCapture log;
    const Transfer out = transfer(line, {{0, 1, 2}}, weights, bones, {{0.5f, 0.1f, 0}}, 1.f);
    EXPECT_TRUE(log.contains("Wrong system: ", google::GLOG_ERROR)) << log.text();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out.weights[0][k], 1.f / 3, 1e-6);
        EXPECT_EQ(out.bones[0][k], k + 1);
    }
    EXPECT_EQ(out.weights[0][3], 0.f);
}

TEST(SkeletonTransfer, EmptyTargetsAndMismatchedTemplates) {
    const std::vector<P3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Faces faces = {{0, 1, 2}};
    const ClosestPointFinder finder(triangle, faces, everyFace());
    korvilan::Mesh empty;
    Weights weights(3);
    Indices bones(3);
    // The same vectors serve as input and output here: a target without vertices must leave them
    // empty, even though they arrive with three records.
    korvilan::transferSkeleton(finder, triangle, faces, weights, bones, empty, weights, bones, 0.f);
    EXPECT_TRUE(weights.empty());
    EXPECT_TRUE(bones.empty());
    korvilan::Mesh one;
    one.vertices = {{0, 0, 0}};
    Weights out;
    Indices outBones;
    // Two weight records for three template vertices must stop the call with a message.
    EXPECT_CHECK_FAILURE(
        korvilan::transferSkeleton(finder, triangle, faces, Weights(2), Indices(3), one, out, outBones, 0.f),
        "one weight record per template vertex");
    // Faces that name a corner past the template's vertices (the finder was built over more).
    const std::vector<P3> square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const Faces far = {{1, 3, 2}};
    const ClosestPointFinder squareFinder(square, far, everyFace());
    // This point lies inside the single face with corners (1,0), (1,1) and (0,1), so that face is
    // the one found, and its corner 3 does not exist in the three-vertex template.
    one.vertices = {{0.8f, 0.8f, 0}};
    EXPECT_CHECK_FAILURE(
        korvilan::transferSkeleton(squareFinder, triangle, far, Weights(3), Indices(3), one, out, outBones, 0.f),
        "face 0 of the template names vertex 3, past its 3 vertices");
}

TEST(MultiplyQuaternions, IsTheProductOfTheRotations) {
    using Q = cv::Vec<float, 4>;
    // The scalar part is stored last. The squared length of q is 0.99, not 1, so the exact
    // comparisons below also show that the product is not normalised.
    const Q identity(0, 0, 0, 1), q(0.1f, -0.5f, 0.3f, 0.8f);
    EXPECT_EQ(korvilan::multiplyQuaternions(identity, q), q);
    EXPECT_EQ(korvilan::multiplyQuaternions(q, identity), q);
    EXPECT_EQ(korvilan::multiplyQuaternions(Q(1, 0, 0, 0), Q(1, 0, 0, 0)), Q(0, 0, 0, -1));
    // Against the rotation matrices: the quaternion of Ra Rb.
    PoseRT a, b;
    a.setRvec(0.3, -0.2, 0.5);
    b.setRvec(-0.7, 0.1, 0.4);
    const auto quaternion = [](const PoseRT& pose) {
        const cv::Mat m = pose.getQuaternion();
        return Q(float(m.at<double>(0)), float(m.at<double>(1)), float(m.at<double>(2)), float(m.at<double>(3)));
    };
    const Q product = korvilan::multiplyQuaternions(quaternion(a), quaternion(b));
    const Q expected = quaternion(a * b);
    // A quaternion and its negation describe the same rotation, so the signs are aligned before
    // comparing components.
    const float sign = product.dot(expected) < 0 ? -1.f : 1.f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * product[i], expected[i], 1e-6);
}

}  // namespace
