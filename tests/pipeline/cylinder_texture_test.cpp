// Cylindrical texture coordinates and the padded texture.
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"
#include "pipeline/cylinder/cylinder_texture_padding.h"
#include "pipeline/cylinder/cylinder_uv_mapping.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace {

// A vertex on the cylinder at height y whose column maps to texture column u (0..511).
cv::Point3f cylinderVertex(float u, float y = 0.0f, float radius = 0.1f) {
    const float a = getParameterizationAngle(u / 2.0f, 256);
    return {std::sin(a) * radius, y, std::cos(a) * radius + 0.05f};
}

// One face per corner list, each a triangle of the given vertices.
std::vector<cv::Point2d> mapFace(const std::vector<cv::Point3f>& corners) {
    korvilan::Mesh mesh;
    mesh.vertices = corners;
    mesh.faces = {{0, 1, 2}};
    mesh.parametrization.uvMapping = {{{-5, -5}}, {{7, 7}}};  // stale lists are replaced
    fillUvMapping(mesh, FillUvMappingParameters());
    EXPECT_EQ(mesh.parametrization.uvMapping.size(), 1u);
    return mesh.parametrization.uvMapping[0];
}

TEST(CylinderUvMapping, RowsOfHatAndCylinderVertices) {
    const struct {
        const char* name;
        cv::Point3f vertex;
        double x, y;
    } cases[] = {
        // On the top ring the hat branch gives row 100, where the cylinder branch starts.
        {"top ring, front", {0.0f, -0.1f, 0.15f}, 96.0, 64 + 100 - 1},
        {"straight above the hat centre", {0.0f, -0.2f, 0.05f}, 96.0, 63.0},
        {"at the hat centre itself", {0.0f, -0.1f, 0.05f}, 96.0, 63.0},
        {"bottom ring", {0.0f, 0.25f, 0.15f}, 96.0, 64 + 100 + 412 - 1},
    };
    for (const auto& c : cases) {
        const std::vector<cv::Point2d> uv = mapFace({c.vertex, c.vertex, c.vertex});
        ASSERT_EQ(uv.size(), 3u) << c.name;
        EXPECT_TRUE(std::isfinite(uv[0].x) && std::isfinite(uv[0].y)) << c.name;
        EXPECT_NEAR(uv[0].x, c.x, 1e-3) << c.name;
        EXPECT_NEAR(uv[0].y, c.y, 1e-3) << c.name;
    }
}

TEST(CylinderUvMapping, ColumnsInvertTheAngleStretchAndSeamFacesUseTheRightStrip) {
    // Texture column 2c for geometry column c within half a texel, in each of the three
    // pieces of the stretch.
    for (float u : {0.0f, 100.0f, 190.0f, 256.0f, 320.0f, 400.0f, 505.0f}) {
        const cv::Point3f v = cylinderVertex(u);
        const std::vector<cv::Point2d> uv = mapFace({v, v, v});
        EXPECT_NEAR(uv[0].x - 96.0, u, 0.5) << u;
    }
    const struct {
        const char* name;
        float first, second;
        double firstAfter;
    } cases[] = {
        {"across the seam", 10.0f, 505.0f, 522.0},
        {"not across it", 10.0f, 300.0f, 10.0},
    };
    for (const auto& c : cases) {
        const std::vector<cv::Point2d> uv =
            mapFace({cylinderVertex(c.first), cylinderVertex(c.second), cylinderVertex(c.second)});
        EXPECT_NEAR(uv[0].x - 96.0, c.firstAfter, 0.5) << c.name;
        EXPECT_NEAR(uv[1].x - 96.0, c.second, 0.5) << c.name;
    }
}

// The padded texture as OpenCV's own border and concatenation operations build it.
cv::Mat referencePadding(const cv::Mat& texture, int P, int B, const cv::Scalar& band, bool atlas) {
    cv::Mat wrapped, padded;
    cv::hconcat(std::vector<cv::Mat>{texture.colRange(texture.cols - P, texture.cols), texture, texture.colRange(0, P)},
                wrapped);
    cv::copyMakeBorder(wrapped, padded, B, B, 0, 0, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(padded, padded, 0, B, 0, 0, cv::BORDER_CONSTANT, band);
    if (atlas) {
        const int g = 1024 - padded.cols;
        cv::copyMakeBorder(padded, padded, 0, g, 0, g, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
    return padded;
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

TEST(CylinderTexturePadding, EqualsOpenCvBordersAndConcatenation) {
    cv::RNG rng(5);
    for (int type : {CV_8UC3, CV_8UC4}) {
        cv::Mat texture(30, 40, type);
        rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
        for (bool atlas : {false, true}) {
            cv::Mat padded;
            fillTexture(padded, texture, false, 0.25f, 5, atlas);
            EXPECT_TRUE(sameImage(padded, referencePadding(texture, 10, 5, cv::Scalar::all(0), atlas)))
                << "type " << type << " atlas " << atlas;
        }
    }
}

TEST(CylinderTexturePadding, MedianBandReadsTheFirstThreeChannelsOfEveryPixel) {
    for (int channels : {3, 4}) {
        cv::Mat texture(20, 32, CV_8UC(channels), cv::Scalar(200, 150, 100, 90));
        // The last two rows hold one colour, so that is their geometric median.
        texture.rowRange(18, 20).setTo(cv::Scalar(10, 20, 30, 200));
        cv::Mat padded;
        fillTexture(padded, texture, true, 0.25f, 4, false);
        const cv::Scalar band = channels == 3 ? cv::Scalar(10, 20, 30) : cv::Scalar(10, 20, 30, 0);
        EXPECT_TRUE(sameImage(padded, referencePadding(texture, 8, 4, band, false))) << channels << " channels";
    }
    cv::Mat padded;
    EXPECT_CHECK_FAILURE(fillTexture(padded, cv::Mat(8, 8, CV_8UC1, cv::Scalar(3)), true, 0.25f, 2, false),
                         "the median pad colour needs an 8-bit texture of 3 or 4 channels");
}

TEST(CylinderTexturePadding, DefaultSizesAndTexturesTooWideForTheAtlas) {
    const cv::Mat texture(512, 512, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    cv::Mat padded;
    fillTexture(padded, texture, false, 0.1875f, 64, false);
    EXPECT_EQ(padded.size(), cv::Size(704, 704));
    // Without the median the band is black and fully transparent.
    EXPECT_EQ(cv::countNonZero(padded.rowRange(640, 704).reshape(1)), 0);
    EXPECT_EQ(padded.at<cv::Vec4b>(64, 96), cv::Vec4b(1, 2, 3, 255));
    fillTexture(padded, texture, false, 0.1875f, 64, true);
    EXPECT_EQ(padded.size(), cv::Size(1024, 1024));

    testing_support::LogCapture log;
    fillTexture(padded, cv::Mat(100, 1000, CV_8UC3, cv::Scalar::all(9)), false, 0.1875f, 10, true);
    EXPECT_EQ(padded.size(), cv::Size(1376, 130));
    EXPECT_TRUE(log.contains("not-square texture", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("invalid pad: -352", google::GLOG_ERROR));
}

}  // namespace
