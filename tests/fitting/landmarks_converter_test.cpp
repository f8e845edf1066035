/*
 * Checks how landmarks are tied to mesh faces as corner indices with weights, and how the ties are
 * turned back into points on another vertex list with the same numbering. The first test compares
 * the rebuilt points with an exhaustive closest-point search, then converts onto a scaled copy and
 * onto a list that is too short. The second covers landmarks that get no tie, and compares
 * construction from model files with construction from arrays. An untied landmark keeps its place
 * in the output as NaN, so output indices go on matching the input.
 */
#include "fitting/landmarks/landmarks_converter.h"

#include "core/mesh/model_file_services.h"
#include "fitting_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

const float kNan = std::numeric_limits<float>::quiet_NaN();

// The closest point of the mesh by the Voronoi regions of every triangle, in double.
cv::Point3d bruteForceClosest(const std::vector<P3>& v, const Faces& faces, const P3& p) {
    double best = std::numeric_limits<double>::infinity();
    cv::Point3d closest;
    const cv::Point3d q = fitting_fixtures::toDouble(p);
    for (const auto& f : faces) {
        const cv::Point3d c = fitting_fixtures::closestOnTriangle(q, fitting_fixtures::toDouble(v[f[0]]),
                                                                  fitting_fixtures::toDouble(v[f[1]]),
                                                                  fitting_fixtures::toDouble(v[f[2]]));
        // The strict comparison keeps the first face when several are equally near, and the comma
        // puts both assignments under the one condition. A NaN query never passes it and would get
        // the default origin back, so the caller leaves the NaN landmark out.
        if (cv::norm(c - q) < best) best = cv::norm(c - q), closest = c;
    }
    return closest;
}

// Ties reproduce the brute-force closest points on the reference itself, follow a scaled copy
// by the same scale, and keep NaN landmarks as NaN at their index.
TEST(LandmarksConverter, TiesAreClosestPointsAndFollowTheMesh) {
    const korvilan::Mesh mesh = fitting_fixtures::sphere(2, 0.1f);
    std::vector<P3> landmarks = fitting_fixtures::nearSurfaceQueries(mesh, 40, 0.01f, 3);
    // The order of these two matters to the index arithmetic below: the copy of vertex 17 becomes
    // the last but one landmark and the NaN point the last, so loops stop at i + 2 or i + 1 to
    // leave them out.
    landmarks.push_back(mesh.vertices[17]);
    landmarks.push_back(P3(kNan, 0, 0));
    const LandmarksConverter converter(mesh.vertices, mesh.faces, landmarks);
    ASSERT_EQ(converter.decompositionCoeffs.size(), landmarks.size());
    std::vector<P3> same;
    converter.convertLandmarks(mesh.vertices, same);
    ASSERT_EQ(same.size(), landmarks.size());
    for (size_t i = 0; i + 2 < landmarks.size(); ++i) {
        EXPECT_LT(cv::norm(fitting_fixtures::toDouble(same[i]) - bruteForceClosest(mesh.vertices, mesh.faces, landmarks[i])),
                  1e-6)
            << i;
    }
    const size_t onVertex = landmarks.size() - 2;
    const auto& [corners, w] = converter.decompositionCoeffs[onVertex];
    ASSERT_EQ(corners.size(), 3u);
    // Several faces share vertex 17 and any of them may hold the tie, so the corner is found by
    // its index and must carry the whole weight.
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(w[int(c)], corners[c] == 17 ? 1.0f : 0.0f, 1e-6) << c;
    EXPECT_LT(cv::norm(same[onVertex] - mesh.vertices[17]), 1e-7);
    EXPECT_TRUE(std::isnan(same.back().x) && std::isnan(same.back().y) && std::isnan(same.back().z));
    EXPECT_TRUE(converter.decompositionCoeffs.back().first.empty());

    std::vector<P3> scaledMesh = mesh.vertices, scaled;
    for (P3& v : scaledMesh) v *= 1.7f;
    converter.convertLandmarks(scaledMesh, scaled);
    // A tied point is a weighted sum of three vertices, so scaling the vertices by 1.7 scales the
    // point by 1.7 too.
    for (size_t i = 0; i + 1 < landmarks.size(); ++i) EXPECT_LT(cv::norm(scaled[i] - same[i] * 1.7f), 1e-6) << i;

    std::vector<P3> untouched = {P3(1, 2, 3)};
    // Ties hold vertex indices, so a target missing the last ten vertices no longer covers them
    // all. The check must fail before the output is resized, which leaves the one old point in
    // place.
    const std::vector<P3> fewer(mesh.vertices.begin(), mesh.vertices.end() - 10);
    EXPECT_CHECK_FAILURE(converter.convertLandmarks(fewer, untouched), "past the target's");
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(LandmarksConverter, UntiedLandmarksAndFiles) {
    testing_support::LogCapture log;
    // Only a degenerate face to tie to: its system has no solution.
    const std::vector<P3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const LandmarksConverter degenerate(line, {{0, 1, 2}}, {P3(0.5f, 1, 0)});
    EXPECT_TRUE(degenerate.decompositionCoeffs[0].first.empty());
    EXPECT_TRUE(log.contains("Wrong system: ", google::GLOG_WARNING));
    // No faces at all: every landmark is untied, with the error logged.
    const LandmarksConverter empty({}, {}, {P3(1, 2, 3), P3(4, 5, 6)});
    std::vector<P3> out;
    // An empty target is accepted here because untied landmarks refer to no vertex.
    empty.convertLandmarks(std::vector<P3>(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::isnan(out[1].z));
    EXPECT_TRUE(log.contains("point3d: [4, 5, 6] IsNaN(projection) || (faceIndex >= mesh.faces.size())",
                             google::GLOG_ERROR))
        << log.text();

    const korvilan::Mesh mesh = fitting_fixtures::sphere(1, 0.1f);
    const std::vector<P3> landmarks = {{0.11f, 0, 0}, {0, -0.09f, 0.01f}};
    testing_support::TempDir dir;
    const std::string meshPath = dir.file("mesh.ply"), landmarksPath = dir.file("landmarks.ply");
    morvane::saveModel(meshPath, &mesh.vertices, nullptr, &mesh.faces, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    morvane::saveModel(landmarksPath, &landmarks, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    const LandmarksConverter fromFiles(meshPath, landmarksPath);
    const LandmarksConverter fromArrays(mesh.vertices, mesh.faces, landmarks);
    std::vector<P3> a, b;
    fromFiles.convertLandmarks(meshPath, a);
    fromArrays.convertLandmarks(mesh.vertices, b);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a, b);
}

}  // namespace
