#include "pipeline/animated_face/outputs/multi_texture_transfer.h"

#include "io/binary_ply.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using korvilan::Mesh;
using korvilan::transferTextureForTavrel;

using Layout = std::function<cv::Point2d(double a, double b)>;  // surface (a, b) in 0..1 to uv

// A flat n x n grid over the surface square (a, b) in 0..1, lying at height y = b (the neck
// weight is 0 above the tilted template's -0.075), with per-corner uv from `layout`.
Mesh grid(int n, const Layout& layout) {
    Mesh mesh;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) mesh.vertices.emplace_back(float(i) / float(n - 1), float(j) / float(n - 1), 0.0f);
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const size_t v = size_t(j * n + i);
            for (const std::vector<size_t>& face :
                 {std::vector<size_t>{v, v + 1, v + size_t(n)}, std::vector<size_t>{v + 1, v + size_t(n) + 1, v + size_t(n)}}) {
                mesh.faces.push_back(face);
                std::vector<cv::Point_<double>> uv;
                for (size_t corner : face) {
                    const size_t ci = corner % size_t(n), cj = corner / size_t(n);
                    uv.push_back(layout(double(ci) / (n - 1), double(cj) / (n - 1)));
                }
                mesh.parametrization.uvMapping.push_back(uv);
            }
        }
    return mesh;
}

// The colour field painted in both layouts: three channels and a single one.
cv::Scalar field(double a, double b) {
    return cv::Scalar(128 + 100 * std::sin(3 * a + b), 128 + 100 * std::cos(2 * b - a), 60 + 150 * a * b);
}
double grey(double a, double b) {
    return 30 + 200 * a * (1 - 0.5 * b);
}

// Source layout: the square fills the texture, in pixels. Template layout: axes exchanged,
// scaled into a part of the destination, in 0..1 (so the destination has a margin).
constexpr int kSource = 96;
const cv::Size kDestination(80, 64);
cv::Point2d sourceUv(double a, double b) {
    return {a * kSource, b * kSource};
}
cv::Point2d templateUv(double a, double b) {
    return {0.15 + 0.6 * b, 0.2 + 0.55 * a};
}
// The surface point under a destination texel centre, the inverse of templateUv.
cv::Point2d surfaceOfTexel(int x, int y) {
    const double u = (x + 0.5) / kDestination.width, v = (y + 0.5) / kDestination.height;
    return {(v - 0.2) / 0.55, (u - 0.15) / 0.6};
}

std::vector<cv::Mat> paintedSources() {
    cv::Mat colour(kSource, kSource, CV_8UC3), single(kSource, kSource, CV_8UC1);
    for (int y = 0; y < kSource; ++y)
        for (int x = 0; x < kSource; ++x) {
            const double a = (x + 0.5) / kSource, b = (y + 0.5) / kSource;
            const cv::Scalar c = field(a, b);
            colour.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                                   cv::saturate_cast<uchar>(c[2]));
            single.at<uchar>(y, x) = cv::saturate_cast<uchar>(grey(a, b));
        }
    return {colour, single};
}

const cv::Scalar kFill(0, 0, 255);

std::vector<cv::Mat> filledOutputs() {
    return {cv::Mat(kDestination, CV_8UC3, kFill), cv::Mat(kDestination, CV_8UC1, cv::Scalar(7))};
}

std::string plyBytes(const Mesh& mesh, const testing_support::TempDir& dir) {
    const std::string path = dir.file("template.ply");
    morvane::saveModelToBinPLY(path, &mesh.vertices, nullptr, &mesh.faces, &mesh.parametrization.uvMapping, "",
                               nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
    return testing_support::TempDir::read(path);
}

class TextureTransferForTavrel : public testing_support::TempDirTest {
protected:
    testing_support::TempResourceFolder resources{false};
};

// The reference is the field itself at each destination texel's surface point: both layouts
// are affine over the square, so only sampling and rounding separate the two.
TEST_F(TextureTransferForTavrel, TwoLayoutsOfOneColourFieldAgreeAndHolesNextToThemAreFilled) {
    const Mesh source = grid(9, sourceUv);
    resources.put("templates/t/template_transfer_texture.ply", plyBytes(grid(9, templateUv), tmp));
    const std::vector<cv::Mat> inputs = paintedSources();
    std::vector<cv::Mat> outputs = filledOutputs();
    const std::vector<const uchar*> pixels = {outputs[0].data, outputs[1].data};
    transferTextureForTavrel(source, inputs, outputs, "templates/t");
    EXPECT_EQ(outputs[0].data, pixels[0]) << "the caller's pixels are written, not replaced";
    EXPECT_EQ(outputs[1].data, pixels[1]);

    double colourError = 0, greyError = 0;
    int inside = 0, nearHoles = 0, farKept = 0, farTexels = 0;
    for (int y = 0; y < kDestination.height; ++y)
        for (int x = 0; x < kDestination.width; ++x) {
            const cv::Point2d s = surfaceOfTexel(x, y);
            const cv::Vec3b got = outputs[0].at<cv::Vec3b>(y, x);
            // Texels wholly inside the square: the field; within a few texels outside: filled
            // from it; more than ten dilation steps away: the fill stays.
            const double margin = 1.5 / kDestination.height / 0.55;
            if (s.x > margin && s.x < 1 - margin && s.y > margin && s.y < 1 - margin) {
                const cv::Scalar want = field(s.x, s.y);
                for (int c = 0; c < 3; ++c) colourError += std::abs(got[c] - want[c]);
                greyError += std::abs(outputs[1].at<uchar>(y, x) - grey(s.x, s.y));
                ++inside;
            }
            const double du = std::max({-s.x, s.x - 1, 0.0}) * 0.55 * kDestination.height,
                         dv = std::max({-s.y, s.y - 1, 0.0}) * 0.6 * kDestination.width;
            const double away = std::max(du, dv);
            if (away > 2 && away < 8 && got != cv::Vec3b(0, 0, 255)) ++nearHoles;
            if (away > 12) {
                ++farTexels;
                farKept += got == cv::Vec3b(0, 0, 255) && outputs[1].at<uchar>(y, x) == 7;
            }
        }
    ASSERT_GT(inside, 1000);
    // Within 2 levels on average is the aim; the field's slope puts a half-texel slip of the
    // read position above 0.6, so the bound is tighter.
    EXPECT_LE(colourError / (3.0 * inside), 0.5);
    EXPECT_LE(greyError / inside, 0.5);
    EXPECT_GT(nearHoles, 200);
    ASSERT_GT(farTexels, 100);
    EXPECT_EQ(farKept, farTexels);
}

// Over the neck (mean tilted height -0.10) the destination keeps 5/9 of its colour channels;
// the fourth channel comes from the source alone.
TEST_F(TextureTransferForTavrel, OverTheNeckTheDestinationKeepsPartOfItsColour) {
    const Mesh source = grid(3, sourceUv);
    const Mesh transferTemplate = grid(3, [](double a, double b) { return cv::Point2d(a, b); });
    const std::vector<cv::Mat> inputs = {cv::Mat(kSource, kSource, CV_8UC4, cv::Scalar(200, 100, 50, 240))};
    // The template's tilt of -0.3 radian about x brings (y, z) to y cos(0.3) + z sin(0.3) = -0.10; the
    // placement on z alone tells the tilt's direction (the opposite one gives +0.10, off the neck).
    const cv::Point2f placements[] = {{float(-0.10 / std::cos(0.3)), 0.f}, {0.f, float(-0.10 / std::sin(0.3))}};
    for (const cv::Point2f& yz : placements) {
        std::vector<cv::Mat> outputs = {cv::Mat(16, 16, CV_8UC4, cv::Scalar(20, 40, 60, 7))};
        Mesh atNeck = source, atTemplate = transferTemplate;
        for (auto* mesh : {&atNeck, &atTemplate})
            for (auto& v : mesh->vertices) v.y = yz.x, v.z = yz.y;
        transferTextureForTavrel(atNeck, inputs, outputs, atTemplate);
        SCOPED_TRACE(yz);
        // 200 x 4/9 + 20 x 5/9 = 100, 44.4 + 22.2 = 66.7, 22.2 + 33.3 = 55.6
        EXPECT_EQ(outputs[0].at<cv::Vec4b>(8, 8), cv::Vec4b(100, 67, 56, 240));
        EXPECT_EQ(outputs[0].at<cv::Vec4b>(0, 15), cv::Vec4b(100, 67, 56, 240));
    }
}

TEST_F(TextureTransferForTavrel, MismatchesFailBeforeAnythingChanges) {
    const Mesh source = grid(3, sourceUv);
    const Mesh good = grid(3, templateUv);
    Mesh fewer = good, farVertex = good, quad = good;
    fewer.vertices.pop_back();
    farVertex.faces[1][2] = 9;  // the template has 9 vertices
    quad.faces[0].push_back(4);
    quad.parametrization.uvMapping[0].push_back({0.5, 0.5});
    Mesh noNumber = source;
    noNumber.parametrization.uvMapping[2][1].y = std::nan("");
    const cv::Mat colour(kSource, kSource, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat fiveChannels(8, 8, CV_8UC(5));
    fiveChannels.reshape(1).setTo(9);
    struct Case {
        const char* name;
        std::vector<cv::Mat> inputs, outputs;
        const Mesh* transferTemplate;
        const char* message;
        const Mesh* source = nullptr;
    };
    const Case cases[] = {
        {"counts", {colour}, {}, &good, "inputTextures.size() == outputTextures.size()"},
        {"size", {colour, colour}, {cv::Mat(8, 8, CV_8UC3), cv::Mat(8, 9, CV_8UC3)}, &good,
         "outputTextures[textureNum].size() == textureSize"},
        {"type", {colour}, {cv::Mat(8, 8, CV_8UC4)}, &good,
         "outputTextures[textureNum].type() == inputTextures[textureNum].type()"},
        {"vertex count", {colour}, {cv::Mat(8, 8, CV_8UC3)}, &fewer,
         "sourceMesh.vertices.size() == targetMesh.vertices.size()"},
        {"face past the vertices", {colour}, {cv::Mat(8, 8, CV_8UC3)}, &farVertex,
         "transfer template face 1 names vertex 9 of 9"},
        {"not a triangle", {colour}, {cv::Mat(8, 8, CV_8UC3)}, &quad, "transfer template face 0 is not a triangle"},
        {"five channels", {fiveChannels}, {fiveChannels.clone()}, &good, "is not an 8-bit image of 1 to 4 channels"},
        {"source uv no number", {colour}, {cv::Mat(8, 8, CV_8UC3)}, &good,
         "source face 2 has a texture coordinate that is no number", &noNumber},
    };
    for (const Case& c : cases) {
        std::vector<cv::Mat> outputs = c.outputs;
        for (cv::Mat& out : outputs) out.reshape(1).setTo(9);
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(transferTextureForTavrel(c.source ? *c.source : source, c.inputs, outputs,
                                                      *c.transferTemplate),
                             c.message);
        for (const cv::Mat& out : outputs) EXPECT_EQ(cv::countNonZero(out.reshape(1) != 9), 0) << c.name;
    }
}

// A face whose uv corners lie on one line has no barycentric system: it is logged and skipped,
// and its texels stay as they were.
TEST_F(TextureTransferForTavrel, AFlatTemplateFaceIsLoggedAndSkipped) {
    Mesh source = grid(2, sourceUv), flat = grid(2, templateUv);
    source.faces.resize(1);
    source.parametrization.uvMapping.resize(1);
    flat.faces.resize(1);
    flat.parametrization.uvMapping = {{{0.1, 0.5}, {0.5, 0.5}, {0.9, 0.5}}};
    std::vector<cv::Mat> outputs = {cv::Mat(8, 8, CV_8UC3, kFill)};
    testing_support::LogCapture log;
    transferTextureForTavrel(source, {cv::Mat(kSource, kSource, CV_8UC3, cv::Scalar(1, 2, 3))}, outputs, flat);
    EXPECT_TRUE(log.contains("Wrong system: ", google::GLOG_ERROR)) << log.text();
    EXPECT_EQ(cv::countNonZero(outputs[0].reshape(1) != cv::Mat(8, 8, CV_8UC3, kFill).reshape(1)), 0);
}

TEST_F(TextureTransferForTavrel, TheTemplateComesFromTheResourceStoreOnlyWhenThereAreTextures) {
    const Mesh source = grid(3, sourceUv);
    std::vector<cv::Mat> none;
    transferTextureForTavrel(source, none, none, "templates/absent");  // nothing read, nothing to fail
    std::vector<cv::Mat> outputs = {cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0))};
    EXPECT_CHECK_FAILURE(transferTextureForTavrel(source, {cv::Mat(8, 8, CV_8UC3)}, outputs, "templates/absent"),
                         "sourceMesh.vertices.size() == targetMesh.vertices.size()");
    // A truncated template reads as no template.
    const std::string bytes = plyBytes(grid(3, templateUv), tmp);
    resources.put("templates/cut/template_transfer_texture.ply", bytes.substr(0, bytes.size() - 20));
    EXPECT_CHECK_FAILURE(transferTextureForTavrel(source, {cv::Mat(8, 8, CV_8UC3)}, outputs, "templates/cut"),
                         "sourceMesh.vertices.size() == targetMesh.vertices.size()");
}

}  // namespace
