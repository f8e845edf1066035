// Meshes from cylinder-with-hat geometry images: placement, grid, pole and cap, the checks
// on the parameters, the texture coordinates and the outputs.
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"

#include "cylinder_fixtures.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace {

using pipeline_fixtures::ellipsoidGeometry;

const CylinderPipelineParameters kDefaults;
const cv::Mat kTexture(512, 512, CV_8UC3, cv::Scalar(40, 80, 120));

korvilan::Mesh openMesh(const cv::Mat& geometry, size_t faces = SIZE_MAX, cv::Point2d* band = nullptr,
                        cv::Rect* rect = nullptr) {
    korvilan::Mesh mesh;
    reconstructMesh(kTexture, geometry, mesh, band, rect, kDefaults, false, false, false, faces);
    return mesh;
}

TEST(ParameterizationAngle, StretchesTheOuterColumns) {
    const struct {
        float column;
        int n;
        double angle;
    } cases[] = {
        {0.0f, 256, 0.0},
        {95.0f, 256, -2 * CV_PI * 104.5 / 256},
        {255.0f, 256, -2 * CV_PI * 255 / 256},
        {160.0f, 256, -2 * CV_PI * 150.5 / 256},  // where the middle piece meets the last
        {128.0f, 256, -2 * CV_PI * (104.5 + 33.0 * 46.0 / 65.0) / 256},
        {1.0f, 2, -CV_PI},  // too few columns to stretch: even steps, no division by zero
    };
    for (const auto& c : cases) EXPECT_NEAR(getParameterizationAngle(c.column, c.n), c.angle, 1e-5) << c.column;
}

TEST(SimplificationWeights, FromCentreToRadius) {
    korvilan::Mesh mesh;
    const float r = 0.1f;
    mesh.vertices = {{1, 2, 3}, {1 + r / std::sqrt(2.0f), 2, 3}, {1, 2 + r, 3}, {1, 2, 3 + 5 * r}};
    std::vector<float> weights{7.0f};
    fillSimplificationWeights(mesh, weights, {1, 2, 3}, 5.0f, 1.0f, r);
    ASSERT_EQ(weights.size(), 4u);
    EXPECT_FLOAT_EQ(weights[0], 5.0f);
    EXPECT_NEAR(weights[1], 3.0f, 1e-5);
    EXPECT_NEAR(weights[2], 1.0f, 1e-4);
    EXPECT_FLOAT_EQ(weights[3], 1.0f);
}

using pipeline_fixtures::boundaryLoops;

TEST(CylinderReconstruction, OpenGridWithPoleAndUnchangedWhenAtTheBudget) {
    const cv::Mat geometry = ellipsoidGeometry(kDefaults);
    cv::Point2d band;
    cv::Rect rect;
    const korvilan::Mesh mesh = openMesh(geometry, 130816, &band, &rect);
    EXPECT_EQ(mesh.vertices.size(), 65537u);
    EXPECT_EQ(mesh.faces.size(), 130816u);
    EXPECT_EQ(boundaryLoops(mesh), std::vector<size_t>{256});
    EXPECT_EQ(band, cv::Point2d(352, 672));
    EXPECT_EQ(rect, cv::Rect(96, 64, 512, 512));
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(704, 704));
    EXPECT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
}

TEST(CylinderReconstruction, ConstantGeometryLiesOnHatAndCylinderAndMapsBackToItsPixels) {
    const float L = 0.09f;
    const korvilan::Mesh mesh = openMesh(cv::Mat(256, 256, CV_32FC1, cv::Scalar(L)));
    const cv::Point3f hatCentre(0.0f, -0.1f, 0.05f);
    const size_t smoothed = 5 * 256, hat = 50 * 256;
    int offHat = 0, offCylinder = 0;
    for (size_t i = smoothed; i < 256 * 256; ++i) {
        const cv::Point3f v = mesh.vertices[i];
        if (i < hat)
            offHat += std::fabs(cv::norm(v - hatCentre) - L) > 1e-6;
        else
            offCylinder += std::fabs(std::hypot(v.x, v.z - 0.05f) - L) > 1e-6;
    }
    EXPECT_EQ(offHat, 0);
    EXPECT_EQ(offCylinder, 0);
    // Every corner off the seam and the smoothed cap: (P + 2 column, B + 2 row + 1).
    int far = 0, checked = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        bool seam = false, cap = false;
        for (size_t v : mesh.faces[f]) {
            seam |= v % 256 == 255 || v % 256 == 0;
            cap |= v < smoothed || v == 65536;
        }
        if (seam || cap) continue;
        for (size_t k = 0; k < 3; ++k) {
            const size_t v = mesh.faces[f][k];
            const cv::Point2d uv = mesh.parametrization.uvMapping[f][k];
            const double column = double(v % 256), row = double(v / 256);
            far += std::fabs(uv.x - (96 + 2 * column)) > 0.5 || std::fabs(uv.y - (64 + 2 * row + 1)) > 0.5;
            ++checked;
        }
    }
    EXPECT_GT(checked, 300000);
    EXPECT_EQ(far, 0);
}

TEST(CylinderReconstruction, ZeroGeometryPutsVerticesOnTheAxisAndAtTheHatCentre) {
    cv::Mat geometry(256, 256, CV_32FC1, cv::Scalar(0.1f));
    geometry.at<float>(20, 7) = 0.0f;
    geometry.at<float>(200, 9) = 0.0f;
    const korvilan::Mesh mesh = openMesh(geometry);
    EXPECT_EQ(mesh.vertices[20 * 256 + 7], cv::Point3f(0.0f, -0.1f, 0.05f));
    const cv::Point3f onAxis = mesh.vertices[200 * 256 + 9];
    EXPECT_EQ(onAxis.x, 0.0f);
    EXPECT_EQ(onAxis.z, 0.05f);
    for (const auto& corners : mesh.parametrization.uvMapping)
        for (const cv::Point2d& c : corners) ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
}

TEST(CylinderReconstruction, RefusesParametersThatDoNotFitTheImage) {
    const cv::Mat geometry = ellipsoidGeometry(kDefaults);
    // A non-finite value would become a vertex at no position on the open mesh.
    cv::Mat notANumber = geometry.clone(), infinite = geometry.clone();
    notANumber.at<float>(100, 30) = NAN;
    infinite.at<float>(7, 9) = INFINITY;
    const struct {
        const char* name;
        cv::Mat image;
        void (*change)(CylinderPipelineParameters&);
        const char* message;
        cv::Mat texture = kTexture;
    } cases[] = {
        {"no texture", geometry, [](CylinderPipelineParameters&) {}, "the cylinder texture is empty", cv::Mat()},
        {"double image", cv::Mat(256, 256, CV_64FC1, cv::Scalar(0.1)), [](CylinderPipelineParameters&) {},
         "the geometry image must be CV_32FC1"},
        {"narrower image", geometry.colRange(0, 200).clone(), [](CylinderPipelineParameters&) {},
         "the cap and side columns (256, 256) must equal the geometry image's 200"},
        {"cap columns", geometry, [](CylinderPipelineParameters& p) { p.capColumns = 128; },
         "the cap and side columns (128, 256)"},
        {"rows", geometry, [](CylinderPipelineParameters& p) { p.sideRows = 300; },
         "the cap and side rows (50 + 300) must make up the geometry image's 256"},
        {"centre past the columns", geometry, [](CylinderPipelineParameters& p) { p.faceCenterPixel.x = 256; },
         "the simplification centre (256, 120) lies outside the geometry image"},
        {"centre above the grid", geometry, [](CylinderPipelineParameters& p) { p.faceCenterPixel.y = -1; },
         "the simplification centre (128, -1) lies outside"},
        {"NaN value", notANumber, [](CylinderPipelineParameters&) {},
         "the geometry image holds a value that is not finite, at column 30, row 100"},
        {"infinite value", infinite, [](CylinderPipelineParameters&) {},
         "the geometry image holds a value that is not finite, at column 9, row 7"},
        {"smoothed rows", geometry, [](CylinderPipelineParameters& p) { p.capPoleSmoothRows = 400; },
         "the smoothed cap rows 400 lie outside the geometry image"},
    };
    for (const auto& c : cases) {
        CylinderPipelineParameters p;
        c.change(p);
        SCOPED_TRACE(c.name);
        korvilan::Mesh mesh;
        mesh.vertices = {{1, 2, 3}};
        EXPECT_CHECK_FAILURE(reconstructMesh(c.texture, c.image, mesh, nullptr, nullptr, p, false, false, false, SIZE_MAX),
                             c.message);
        EXPECT_EQ(mesh.vertices.size(), 1u) << c.name;
    }
}

}  // namespace
