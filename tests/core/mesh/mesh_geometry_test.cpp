/*
 * Checks measures, face geometry, transforms and subsets of a mesh against values that can be
 * worked out by hand. The shapes are small closed solids, or a few vertices chosen so that one
 * rule decides the result. Along with the numbers, the tests pin how bad input is answered, which
 * differs by function: a logged message with a zero result, NaN, an OpenCV assertion or a failed
 * check. The later tests follow what happens to data kept per face and per vertex when faces or
 * vertices are dropped.
 */
#include "core/mesh/mesh_geometry.h"

#include "core/mesh_fixtures.h"
#include "core/geometry/pose_conversions.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>

using korvilan::Mesh;
using testing_support::LogCapture;

namespace {

// Compares the coordinates one by one, so the tolerance holds for each axis and not for the
// distance.
void expectNear(const cv::Point3f& a, const cv::Point3f& b, double tol, const std::string& what = "") {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Volume of the icosahedron inscribed in the unit sphere: 5/12 (3 + sqrt 5) a^3.
double icosahedronVolume() {
    // The radius of the sphere around an icosahedron is a sin(2 pi / 5), so a radius of 1 gives an
    // edge a of about 1.051 and a volume of about 2.536.
    const double a = 1.0 / std::sin(2.0 * CV_PI / 5.0);
    return 5.0 / 12.0 * (3.0 + std::sqrt(5.0)) * a * a * a;
}

}  // namespace

TEST(MeshMeasures, VolumeAndCentreAgainstClosedForms) {
    struct Case {
        const char* name;
        Mesh mesh;
        double volume;
        cv::Point3f center;
    };
    // The volume is signed by the winding of the faces: the inward cube gives -1, while its centre
    // stays the same.
    const Case cases[] = {
        {"cube", mesh_fixtures::unitCube(), 1.0, {0.5f, 0.5f, 0.5f}},
        {"inward cube", mesh_fixtures::unitCube(true), -1.0, {0.5f, 0.5f, 0.5f}},
        {"tetrahedron", mesh_fixtures::cornerTetrahedron(), 1.0 / 6.0, {0.25f, 0.25f, 0.25f}},
        {"icosahedron", mesh_fixtures::icosphere(0), icosahedronVolume(), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        cv::Point3f center;
        float volume = 0;
        korvilan::calcCenterOfMass(c.mesh.vertices, c.mesh.faces, center, &volume);
        EXPECT_NEAR(volume, c.volume, 1e-5) << c.name;
        expectNear(center, c.center, 1e-5, c.name);
        EXPECT_TRUE(korvilan::isMeshWatertight(c.mesh.faces)) << c.name;
        expectNear(c.mesh.getCentroid(false), c.center, 1e-5, c.name);
    }
    // Finer icospheres approach the ball's volume 4/3 pi from below.
    const Mesh fine = mesh_fixtures::icosphere(4);
    cv::Point3f center;
    float volume = 0;
    korvilan::calcCenterOfMass(fine.vertices, fine.faces, center, &volume);
    // The vertices lie on the sphere and the flat faces cut inside it, so the volume can come
    // close to the ball's but not reach it.
    EXPECT_LT(volume, 4.0 / 3.0 * CV_PI);
    EXPECT_NEAR(volume, 4.0 / 3.0 * CV_PI, 0.01);

    LogCapture log;
    korvilan::calcCenterOfMass(fine.vertices, {{0, 1, 2, 3}}, center, &volume);
    EXPECT_TRUE(log.contains("Wrong data structure!", google::GLOG_ERROR));
    // A face with four corners is refused, and the volume is set to 0 instead of keeping the value
    // of the call before.
    EXPECT_EQ(volume, 0.0f);
}

TEST(MeshMeasures, CentroidForms) {
    Mesh open;
    // Right angle at the first corner: weight 0, so only the second triangle counts.
    open.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {10, 0, 0}, {12, 0, 0}, {13, 1, 0}};
    open.faces = {{0, 1, 2}, {3, 4, 5}};
    expectNear(open.getCentroid(false), {35.0f / 3, 1.0f / 3, 0}, 1e-5);
    // With true the result is the plain mean of the six vertices, x = (0 + 1 + 0 + 10 + 12 + 13) /
    // 6 = 6; with false it came from the weighted triangle centres.
    expectNear(open.getCentroid(true), {6, 1.0f / 3, 0}, 1e-5);
    const Mesh empty;
    EXPECT_CV_ERROR(empty.getCentroid(true), cv::Error::StsAssert);
}

TEST(MeshMeasures, BoundingBoxHeightAndWatertightness) {
    const Mesh cube = mesh_fixtures::unitCube();
    std::vector<cv::Point3f> corners;
    cv::Point3f lo, hi;
    cube.computeBoundingBox(&lo, &hi, &corners);
    EXPECT_EQ(lo, cv::Point3f(0, 0, 0));
    EXPECT_EQ(hi, cv::Point3f(1, 1, 1));
    ASSERT_EQ(corners.size(), 8u);
    // z changes fastest in the order of the corners, so the second one differs from the first in z
    // alone.
    EXPECT_EQ(corners[1], cv::Point3f(0, 0, 1));
    EXPECT_EQ(corners[7], cv::Point3f(1, 1, 1));
    const Mesh empty;
    // Preset to 5 so that the zeros expected below must have been written by the call.
    lo = hi = cv::Point3f(5, 5, 5);
    empty.computeBoundingBox(&lo, &hi, &corners);
    EXPECT_EQ(lo, cv::Point3f(0, 0, 0));
    EXPECT_EQ(corners[7], cv::Point3f(0, 0, 0));

    // The direction is not normalized: an extent of 1 along a vector of length 2 gives 2.
    EXPECT_FLOAT_EQ(cube.getHeight({0, 0, 2}), 2.0f);
    LogCapture log;
    EXPECT_EQ(empty.getHeight({0, 0, 1}), 0.0f);
    EXPECT_TRUE(log.contains("empty mesh!", google::GLOG_WARNING));

    // No faces means no open edge, so an empty list counts as watertight, while a lone triangle
    // has three open edges.
    EXPECT_TRUE(korvilan::isMeshWatertight({}));
    EXPECT_FALSE(korvilan::isMeshWatertight({{0, 1, 2}}));
}

TEST(MeshFaces, CentrePlaneAndCorners) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    EXPECT_EQ(korvilan::computeFaceCenter(v, {}), cv::Point3f(0, 0, 0));
    expectNear(korvilan::computeFaceCenter(v, {0, 1, 2}), {1.0f / 3, 1.0f / 3, 0}, 1e-7);
    // The plane is a unit normal and an offset; the winding of the corners decides which way the
    // normal points.
    EXPECT_EQ(korvilan::face2plane(v, {0, 1, 2}), cv::Vec4f(0, 0, 1, 0));
    // These three corners lie on the x axis and span no plane; the answer is NaN in all four
    // places, not an error.
    const cv::Vec4f degenerate = korvilan::face2plane(v, {0, 1, 3});
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(degenerate[k]));
    std::vector<cv::Point3f> corners;
    korvilan::getFaceVertices(v, {{2, 1, 0}}, 0, corners);
    EXPECT_EQ(corners, (std::vector<cv::Point3f>{v[2], v[1], v[0]}));
    EXPECT_CHECK_FAILURE(korvilan::getFaceVertices(v, {{2, 1, 0}}, 1, corners), "faceIndex < faces.size()");
}

TEST(MeshFaces, ProjectionMaskRastersTheTriangle) {
    const std::vector<cv::Point2f> points = {{10.4f, 20.6f}, {14.5f, 21.0f}, {10.0f, 25.0f}};
    cv::Mat mask;
    cv::Point offset;
    double ratio = 0;
    korvilan::computeFaceProjectionMask({0, 1, 2}, points, mask, offset, &ratio);
    EXPECT_EQ(offset, cv::Point(10, 21));  // 14.5 rounds to even
    // The corners round to (10, 21), (14, 21) and (10, 25). Both ends count, so 10 to 14 makes 5
    // columns and 21 to 25 makes 5 rows.
    EXPECT_EQ(mask.size(), cv::Size(5, 5));
    EXPECT_EQ(mask.at<uchar>(0, 0), 255);
    EXPECT_EQ(mask.at<uchar>(4, 4), 0);
    // Perimeter over area of the rounded triangle: the legs are 4 and 4, the area is 8, and the
    // ratio is about 1.707.
    EXPECT_NEAR(ratio, (4 + 4 + 4 * std::sqrt(2.0)) / 8.0, 1e-6);
}

TEST(MeshFaces, BarycentricCoordinates) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    expectNear(korvilan::findBarycentricCoordinates(v, {0, 1, 2}, v[0]), {1, 0, 0}, 1e-6);
    expectNear(korvilan::findBarycentricCoordinates(v, {0, 1, 2}, v[2]), {0, 0, 1}, 1e-6);
    // The weights follow the face's corners and sum to 1. This point lies 0.05 off the plane and
    // is still accepted; the same point at 0.2 is refused below.
    expectNear(korvilan::findBarycentricCoordinates(v, {0, 1, 2}, {0.25f, 0.25f, 0.05f}), {0.5f, 0.25f, 0.25f}, 1e-6);
    LogCapture log;
    EXPECT_CV_ERROR(korvilan::findBarycentricCoordinates(v, {0, 1, 2}, {0.25f, 0.25f, 0.2f}), cv::Error::StsAssert);
    EXPECT_TRUE(log.contains("barycentric coordinates:"));
    EXPECT_CHECK_FAILURE(korvilan::findBarycentricCoordinates(v, {0, 1}, v[0]), "face.size() == dim");
}

TEST(MeshFaces, VertexNormalFromFaceNormals) {
    Mesh m = mesh_fixtures::cornerTetrahedron();
    m.vertices.emplace_back(5, 5, 5);
    // Filled after the extra vertex was added, so vertex 4 has an entry, though an empty one. It
    // fails for want of faces, and 9 for being out of range.
    m.fillVertex2faces();
    std::vector<cv::Point3f> faceNormals;
    for (const auto& f : m.faces) faceNormals.push_back(korvilan::computeFaceNormal(m.vertices, f));
    const float s = float(1 / std::sqrt(3.0));
    // The three faces meeting at the origin point along -x, -y and -z, so their normalized sum has
    // -1 / sqrt(3) in each coordinate.
    expectNear(m.computeVertexNormal(faceNormals, 0), {-s, -s, -s}, 1e-6);
    EXPECT_CV_ERROR(m.computeVertexNormal(faceNormals, 4), cv::Error::StsAssert);
    EXPECT_CV_ERROR(m.computeVertexNormal(faceNormals, 9), cv::Error::StsAssert);
}

TEST(MeshTransforms, Project3dMovesVerticesAndRotatesNormals) {
    Mesh m = mesh_fixtures::cornerTetrahedron();
    m.verticesNormals.assign(4, cv::Point3f(1, 0, 0));
    m.blendshapes["b"] = m.vertices;
    const PoseRT pose(cv::Mat(cv::Vec3d(0, 0, CV_PI / 2)), cv::Mat(cv::Vec3d(1, 2, 3)));
    Mesh moved;
    m.project3d(pose, moved);
    // A quarter turn about z takes (1, 0, 0) to (0, 1, 0), and the shift then gives (1, 3, 3). The
    // normal gets the turn without the shift, and the blendshapes are copied unmoved.
    expectNear(moved.vertices[1], {1, 3, 3}, 1e-6);
    expectNear(moved.verticesNormals[0], {0, 1, 0}, 1e-6);
    EXPECT_EQ(moved.blendshapes["b"][1], cv::Point3f(1, 0, 0));
    EXPECT_EQ(m.vertices[1], cv::Point3f(1, 0, 0));
}

TEST(MeshTransforms, CanonicPosesTurnTheDirectionAndCentreTheMesh) {
    struct Case {
        const char* name;
        cv::Point3d current, canonic;
    };
    // For parallel and opposite directions the cross product is zero and gives no rotation axis,
    // so these cases need their own treatment.
    const Case cases[] = {{"oblique", {1, 1, 0}, {0, 0, 1}},
                          {"parallel", {0, 0, 3}, {0, 0, 1}},
                          {"opposite", {0, 0, -1}, {0, 0, 1}},
                          {"longer canonic direction", {0, 0.6, 0.8}, {0, 0, 2}}};
    for (const Case& c : cases) {
        Mesh m = mesh_fixtures::icosphere(1);
        // Moves the sphere off the origin, so that centring it really takes a translation.
        for (auto& v : m.vertices) v += cv::Point3f(3, -2, 1);
        const PoseRT pose = m.projectToCanonicPose(c.current, c.canonic);
        expectNear(m.getCentroid(true), {0, 0, 0}, 1e-5, c.name);
        cv::Point3f turned;
        const cv::Point3d unit = c.current / cv::norm(c.current);
        // A direction has no position, so the pose's rotation is applied with a zero translation.
        project3dPoints(cv::Point3f(unit), PoseRT(pose.rvec, cv::Mat::zeros(3, 1, CV_64F)), turned);
        expectNear(turned, cv::Point3f(c.canonic / cv::norm(c.canonic)), 1e-6, c.name);
    }
    const Mesh m = mesh_fixtures::cornerTetrahedron();
    EXPECT_CV_ERROR(m.getCanonicPose({0, 0, 0}, {0, 0, 1}), cv::Error::StsAssert);
}

TEST(MeshTransforms, PlaneLandsOnTheCanonicPlane) {
    Mesh m = mesh_fixtures::icosphere(1);
    const cv::Vec4f current(0, 0.6f, 0.8f, -0.5f);
    const cv::Vec4f canonic(0, 0, 1, 0.25f);
    LogCapture log;
    const PoseRT pose = m.projectToCanonicPose(current, canonic);
    const cv::Vec4f reached = transformPlane(current, pose);
    // Compares the offset along with the normal, so the plane has to arrive at the right distance
    // and not just be parallel.
    EXPECT_LT(cv::norm(reached - canonic), 1e-5);
    EXPECT_FALSE(log.contains("Invalid transform to canonic plane"));
}

TEST(MeshTransforms, MeshlabSystemCentresTheCentroid) {
    Mesh m = mesh_fixtures::unitCube();
    cv::Vec4f plane(0, 0, 1, -1);
    PoseRT pose;
    m.projectToMeshlabSystem(DEVICE_ORIENTATION_PORTRAIT, &plane, &pose);
    expectNear(m.getCentroid(false), {0, 0, 0}, 1e-6);
    // The plane z = 1 touches the cube's top, half a unit from its centroid, and is updated in
    // place along with the mesh. The sign depends on the orientation, so the absolute value is
    // compared.
    EXPECT_NEAR(std::abs(plane[3]), 0.5, 1e-6);
}

TEST(MeshSubsets, FacesOnPlaneOrBelowIsStrict) {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    m.faces = {{0, 1, 2}, {0, 1, 3}, {0, 3, 4}};
    std::vector<bool> mask;
    m.getFacesOnPlaneOrBelow({0, 0, 1, 0}, &mask, nullptr, 0, false);
    // With false, one corner strictly below is enough. Face 0 lies exactly in the plane and
    // doesn't count.
    EXPECT_EQ(mask, (std::vector<bool>{false, true, true}));
    m.getFacesOnPlaneOrBelow({0, 0, 1, 0}, &mask, nullptr, 0, true);
    EXPECT_EQ(mask, (std::vector<bool>{false, false, false}));
    Mesh subset;
    m.getFacesOnPlaneOrBelow({0, 0, 1, 0}, &mask, &subset, 1e-3f, true);
    // With true, every corner has to be below. The tolerance now lets z = 0 pass, so faces 0 and 1
    // count, while face 2 still has a corner at z = 1.
    EXPECT_EQ(mask, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(subset.faces.size(), 2u);
}

TEST(MeshSubsets, SubsetFromFacesKeepsOrderRepetitionsAndPerFaceData) {
    Mesh m = mesh_fixtures::cornerTetrahedron();
    m.facesTextureIndices = {0, 1, 2, 3};
    // Each face carries its own number as its first texture coordinate, so it can be recognized
    // after the faces are reordered.
    for (size_t f = 0; f < 4; ++f) m.parametrization.uvMapping.push_back({{double(f), 0}, {0, 0}, {0, 0}});
    Mesh subset;
    m.getMeshSubsetFromFaces(std::vector<size_t>{2, 0, 2}, subset);
    ASSERT_EQ(subset.faces.size(), 3u);
    EXPECT_EQ(subset.faces[0], m.faces[2]);
    EXPECT_EQ(subset.parametrization.uvMapping[1][0].x, 0.0);
    EXPECT_EQ(subset.facesTextureIndices, (std::vector<int>{2, 0, 2}));
    EXPECT_EQ(subset.vertices.size(), 4u);
    // The table is built for the subset's own faces, so the repeated face appears under both of
    // its new numbers.
    EXPECT_EQ(subset.vertex2faces[3], (std::vector<size_t>{0, 2}));  // face 2 is (0, 3, 2)

    // The shape of the mask doesn't matter, only its type and its total of one entry per face;
    // this one picks two faces.
    const cv::Mat good = (cv::Mat_<uchar>(2, 2) << 0, 1, 0, 1);
    m.getMeshSubsetFromFaces(good, subset);
    EXPECT_EQ(subset.faces.size(), 2u);
    EXPECT_CHECK_FAILURE(m.getMeshSubsetFromFaces(cv::Mat(4, 1, CV_32F), subset), "facesMask.type() == CV_8UC1");
    EXPECT_CHECK_FAILURE(m.getMeshSubsetFromFaces(cv::Mat(3, 1, CV_8UC1), subset), "facesMask.total() == faces.size()");
}

TEST(MeshSubsets, RemovingFacesAndUnreferencedVerticesKeepsPerVertexData) {
    Mesh m = mesh_fixtures::unitCube();
    m.fillVertex2faces();
    m.findEdgesFast(false);
    // A weight equal to the vertex's index shows later which vertices were kept.
    m.verticesWeights = {0, 1, 2, 3, 4, 5, 6, 7};
    m.blendshapes["up"] = m.vertices;
    for (auto& p : m.blendshapes["up"]) p.z += 1;
    m.units = PHYSICAL_UNITS_INCHES;
    for (size_t f = 0; f < m.faces.size(); ++f) m.parametrization.uvMapping.push_back({{double(f), 0}, {0, 0}, {0, 0}});

    Mesh same;
    // An index past the last face is ignored, so the mesh comes back complete.
    m.removeFacesFromMesh(std::vector<size_t>{99}, same);
    EXPECT_EQ(same.faces.size(), 12u);
    EXPECT_EQ(same.vertices.size(), 8u);

    // Keep only the x = 1 side (faces 2 and 3): vertices 4..7 stay, renumbered 0..3.
    std::vector<size_t> drop;
    for (size_t f = 0; f < 12; ++f) {
        if (f != 2 && f != 3) drop.push_back(f);
    }
    drop.push_back(0);  // repeated indices remove nothing twice and skip nothing
    m.removeFacesFromMesh(drop);
    ASSERT_EQ(m.faces.size(), 2u);
    EXPECT_FALSE(m.isWatertight);
    // Removing faces leaves the vertices in place; this second step drops the unused ones and
    // renumbers the corners, and it needs a vertex-to-face table that fits the mesh.
    m.removeUnreferencedVertices();
    EXPECT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.faces[0], (std::vector<size_t>{0, 2, 3}));
    EXPECT_EQ(m.parametrization.uvMapping[1][0].x, 3.0);
    EXPECT_EQ(m.verticesWeights, (std::vector<float>{4, 5, 6, 7}));
    ASSERT_EQ(m.blendshapes["up"].size(), 4u);
    // Old vertex 4 at (1, 0, 0) is now vertex 0, and its blendshape copy is the one raised by 1,
    // so the blendshapes are cut down together with the vertices.
    EXPECT_EQ(m.blendshapes["up"][0], cv::Point3f(1, 0, 1));
    EXPECT_EQ(m.units, PHYSICAL_UNITS_INCHES);

    Mesh stale = mesh_fixtures::unitCube();
    EXPECT_CHECK_FAILURE(stale.removeUnreferencedVertices(), "vertex2faces.size() == vertices.size()");
}

TEST(MeshSubsets, VertexMaskOfAnyLengthIsReadSafely) {
    const Mesh m = mesh_fixtures::cornerTetrahedron();
    Mesh subset;
    m.getMeshSubset(cv::Mat(2, 1, CV_8UC1, cv::Scalar(1)), subset);  // shorter: the rest dropped
    EXPECT_EQ(subset.vertices.size(), 2u);
    // A face is dropped as soon as one corner is missing, and two vertices can't hold a triangle.
    EXPECT_TRUE(subset.faces.empty());
    m.getMeshSubset(cv::Mat(9, 1, CV_8UC1, cv::Scalar(1)), subset);  // longer: read to the vertex count
    EXPECT_EQ(subset.vertices.size(), 4u);
    EXPECT_EQ(subset.faces.size(), 4u);
    // The length fits here, so it is the float type that is refused.
    EXPECT_CV_ERROR(m.getMeshSubset(cv::Mat(4, 1, CV_32F), subset), cv::Error::StsAssert);
}
