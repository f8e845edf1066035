// Texel-by-texel transfer in the destination layout: each destination texel is located on its
// template faces by barycentric coordinates in the template's uv triangle, and the same
// coordinates in the source layout give where to read the source textures.
#include "pipeline/animated_face/outputs/multi_texture_transfer.h"

#include "core/geometry/pose_conversions.h"
#include "core/image/bicubic_sampling.h"
#include "core/mesh/mesh_texture_space.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "io/binary_ply.h"
#include "texturing/inpainting/poisson_inpainting.h"
#include "texturing/transfer/texture_transfer.h"

#include <Eigen/Core>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvilan {
namespace {

// The template's mean height (after its tilt) below which the destination keeps its own colour:
// none at -0.075 and above, all of it at -0.12 and below.
constexpr float kNeckTop = -0.075f;
// The neck weight is (kNeckTop - height) / kNeckSpan clamped to 0..1, so the span has to stay
// positive. A height of -0.0975 gives 0.0225 / 0.045 = 0.5, an even mix.
constexpr float kNeckSpan = 0.045f;
// Each pass of the 3x3 element grows the covered area by one texel, so ten passes reach ten texels
// in both axes.
constexpr int kHoleDilations = 10;

// Solves [[a, b], [b, c]] (s, t) = (r0, r1) by LU with partial pivoting in single precision;
// false when a pivot is zero.
bool solve2x2(float a, float b, float c, float r0, float r1, float& s, float& t) {
    float m00 = a, m01 = b, m10 = b, m11 = c, v0 = r0, v1 = r1;
    // The row with the larger first entry becomes the pivot row. With a=1, b=2, c=5, r0=5, r1=12
    // the rows swap, l is 0.5, u11 is -0.5, t is 2 and s is 1.
    if (std::fabs(m10) > std::fabs(m00)) {
        std::swap(m00, m10);
        std::swap(m01, m11);
        std::swap(v0, v1);
    }
    // After the swap a zero here means that the whole first column is zero, as for a triangle
    // whose first edge has no length.
    if (m00 == 0.0f) return false;
    const float l = m10 / m00;
    const float u11 = m11 - l * m01;
    // A zero u11 means parallel edges. The finiteness test also catches a NaN in the matrix, which
    // passes the comparison with zero above.
    if (u11 == 0.0f || !std::isfinite(u11)) return false;
    t = (v1 - l * v0) / u11;
    s = (v0 - m01 * t) / m00;
    return std::isfinite(s) && std::isfinite(t);
}

void logWrongSystem(float a, float b, float c, float r0, float r1) {
    Eigen::Matrix2f m;
    m << a, b, b, c;
    const Eigen::Vector2f r(r0, r1);
    LOG(ERROR) << "Wrong system: " << m << " " << r;
}

// Rounds before clamping to 0..255; in the default rounding mode halves go to the even number, so
// 2.5 gives 2 and 3.5 gives 4, while 260.2 gives 255.
uchar toByte(double value) {
    return cv::saturate_cast<uchar>(std::nearbyint(value));
}

// Proves every index that the transfer uses later without a bounds check. It has to run before the
// parallel loop, from which no exception may escape.
void checkTemplate(const Mesh& sourceMesh, const Mesh& targetMesh) {
    const Mesh& target = targetMesh;
    // Template faces index both the template heights and the source uv list, which has one entry
    // per source vertex, so the two meshes must number the same vertices.
    CHECK(sourceMesh.vertices.size() == targetMesh.vertices.size());
    CHECK(target.parametrization.uvMapping.size() == target.faces.size())
        << "the transfer template needs texture coordinates for each of its faces";
    for (size_t f = 0; f < target.faces.size(); ++f) {
        const std::vector<size_t>& face = target.faces[f];
        CHECK(face.size() == 3 && target.parametrization.uvMapping[f].size() == 3)
            << "transfer template face " << f << " is not a triangle with three texture corners";
        for (size_t v : face)
            CHECK(v < target.vertices.size()) << "transfer template face " << f << " names vertex " << v << " of "
                                              << target.vertices.size();
    }
    CHECK(sourceMesh.parametrization.uvMapping.size() == sourceMesh.faces.size())
        << "the source mesh needs texture coordinates for each of its faces";
    for (size_t f = 0; f < sourceMesh.faces.size(); ++f) {
        // Source faces may have any number of corners, since they only supply a uv per vertex and
        // are never solved as triangles.
        CHECK(sourceMesh.faces[f].size() == sourceMesh.parametrization.uvMapping[f].size())
            << "source face " << f << " has another corner count than its texture coordinates";
        for (size_t v : sourceMesh.faces[f])
            CHECK(v < sourceMesh.vertices.size()) << "source face " << f << " names vertex " << v << " of "
                                                  << sourceMesh.vertices.size();
        // A read at a position that is no number gives black texels, not an error.
        for (const cv::Point_<double>& uv : sourceMesh.parametrization.uvMapping[f])
            CHECK(!std::isnan(uv.x) && !std::isnan(uv.y))
                << "source face " << f << " has a texture coordinate that is no number";
    }
}

}  // namespace

// For each texel, sums the source samples and heights over its faces, divides by the number of
// faces that could be solved, and mixes the mean with the colour already in the output. Calls for
// different rows can run together because they share only inputs they read and write separate
// rows.
void transferTexturesParallelBody(const cv::Range& rows, const std::vector<cv::Mat>& inputTextures,
                                  const std::vector<std::vector<size_t>>& pixels2faces,
                                  const std::vector<std::vector<size_t>>& templateFaces,
                                  const std::vector<std::vector<cv::Point_<double>>>& templateUv,
                                  const std::vector<float>& templateHeights,
                                  const std::vector<cv::Point_<double>>& sourceUv,
                                  std::vector<cv::Mat>& outputTextures, cv::Mat& coverage) {
    const size_t textureCount = inputTextures.size();
    const int width = coverage.cols;
    // Local to the call, so threads do not share it. A scalar holds four values, enough for the
    // largest channel count allowed.
    std::vector<cv::Scalar_<double>> sums(textureCount);
    for (int y = rows.start; y < rows.end; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::vector<size_t>& faces = pixels2faces[size_t(y) * size_t(width) + size_t(x)];
            // A texel without faces keeps its fill and stays 0 in the coverage, which leaves it
            // open to inpainting.
            if (faces.empty()) continue;
            std::fill(sums.begin(), sums.end(), cv::Scalar_<double>::all(0));
            double heightSum = 0;
            int count = 0;
            // The uv coordinates put texel centres at half positions: texel (3, 7) is located as
            // (3.5, 7.5).
            const cv::Point_<float> p(float(x) + 0.5f, float(y) + 0.5f);
            for (size_t f : faces) {
                const std::vector<cv::Point_<double>>& uv = templateUv[f];
                const cv::Point_<float> p0(uv[0]), e1 = cv::Point_<float>(uv[1]) - p0,
                                                   e2 = cv::Point_<float>(uv[2]) - p0, d = p - p0;
                // Dot products of d = s * e1 + t * e2 with each edge give a symmetric 2x2 system.
                // For e1 = (4, 0), e2 = (0, 4) and d = (1, 2) it is 16s = 4 and 16t = 8, so s =
                // 0.25 and t = 0.5.
                const float a = e1.dot(e1), b = e1.dot(e2), c = e2.dot(e2), r0 = e1.dot(d), r1 = e2.dot(d);
                float s = 0, t = 0;
                // A triangle without area in the template layout adds neither to the sums nor to
                // the count, so the mean over the other faces stays right.
                if (!solve2x2(a, b, c, r0, r1, s, t)) {
                    logWrongSystem(a, b, c, r0, r1);
                    continue;
                }
                const std::vector<size_t>& face = templateFaces[f];
                const float h0 = templateHeights[face[0]];
                // s and t are not clamped, so a texel whose centre lies just outside the triangle
                // extrapolates the height, and the read position below likewise.
                heightSum += h0 + s * (templateHeights[face[1]] - h0) + t * (templateHeights[face[2]] - h0);
                ++count;
                const cv::Point_<double>& u0 = sourceUv[face[0]];
                // The same s and t applied to the source triangle give the read position.
                // Subtracting 0.5 undoes the half-texel shift, because the sampler counts from
                // texel centres: uv 10.5 reads texel 10 exactly.
                const cv::Point_<double> q = u0 + double(s) * (sourceUv[face[1]] - u0) +
                                             double(t) * (sourceUv[face[2]] - u0) - cv::Point_<double>(0.5, 0.5);
                for (size_t k = 0; k < textureCount; ++k)
                    sums[k] += getInterpolatedValue(inputTextures[k], cv::Point_<float>(q));
            }
            // When no face could be solved the texel is treated like one without faces, which also
            // avoids a division by zero.
            if (count == 0) continue;
            const float h = float(heightSum / count);
            // w is the share of the destination's own colour: 0 above the neck, 1 at its lower
            // end.
            const double w = std::min(1.0f, std::max(0.0f, (kNeckTop - h) / kNeckSpan));
            for (size_t k = 0; k < textureCount; ++k) {
                cv::Mat& out = outputTextures[k];
                uchar* pixel = out.ptr<uchar>(y) + size_t(x) * size_t(out.channels());
                for (int l = 0; l < out.channels(); ++l) {
                    double value = sums[k][l] / count;
                    // Only the first three channels are mixed; a fourth takes the transferred
                    // value even in the neck. With value 200, existing 100 and w = 0.5 the result
                    // is 150. The old pixel is read here before it is overwritten, so the outputs
                    // must arrive filled.
                    if (l < 3) value = value * (1 - w) + w * pixel[l];
                    pixel[l] = toByte(value);
                }
            }
            coverage.at<uchar>(y, x) = 255;
        }
    }
}

// Checks all input first, then lists the template faces under each destination texel, transfers
// row by row and finally inpaints the rim of the transferred area.
void transferTextureForTavrel(const Mesh& sourceMesh, const std::vector<cv::Mat>& inputTextures,
                              std::vector<cv::Mat>& outputTextures, const Mesh& transferTemplate) {
    CHECK(inputTextures.size() == outputTextures.size());
    if (inputTextures.empty()) return;
    const cv::Size textureSize = outputTextures[0].size();
    for (size_t textureNum = 0; textureNum < outputTextures.size(); ++textureNum) {
        CHECK(outputTextures[textureNum].size() == textureSize);
        // The row body walks the output's channels over sums taken from the input, so the two must
        // agree in type.
        CHECK(outputTextures[textureNum].type() == inputTextures[textureNum].type());
        // The sampler asserts the same inside the parallel loop, where an exception ends the process.
        CHECK(inputTextures[textureNum].depth() == CV_8U && inputTextures[textureNum].channels() <= 4 &&
              !inputTextures[textureNum].empty())
            << "texture " << textureNum << " to transfer is not an 8-bit image of 1 to 4 channels";
    }
    CHECK(textureSize.area() > 0) << "the destination textures are empty";
    checkTemplate(sourceMesh, transferTemplate);

    // A vertex that no source face uses keeps (0, 0) as its read position.
    std::vector<cv::Point_<double>> sourceUv(sourceMesh.vertices.size(), cv::Point_<double>(0, 0));
    // Turns uv per face corner into uv per vertex. Where corners of one vertex differ, the last
    // face in the list decides.
    for (size_t f = 0; f < sourceMesh.faces.size(); ++f)
        for (size_t c = 0; c < sourceMesh.faces[f].size(); ++c)
            sourceUv[sourceMesh.faces[f][c]] = sourceMesh.parametrization.uvMapping[f][c];

    // A working copy, since its uv are scaled from 0..1 to texels of the destination; the caller's
    // template stays as it was. Its vertices stay empty because the heights are kept apart.
    Mesh targetMesh;
    targetMesh.faces = transferTemplate.faces;
    targetMesh.parametrization.uvMapping = transferTemplate.parametrization.uvMapping;
    denormalizeMapping(targetMesh.parametrization.uvMapping, textureSize);
    std::vector<cv::Point3_<float>> rotated = transferTemplate.vertices;
    // Turning about the x axis mixes depth into y, so the neck limit is a tilted plane in the
    // template's own coordinates.
    rotateVertices(rotated, (cv::Mat_<double>(3, 1) << 0.3, 0.0, 0.0));
    std::vector<float> heights(rotated.size());
    for (size_t v = 0; v < rotated.size(); ++v) heights[v] = rotated[v].y;

    std::vector<std::vector<size_t>> pixels2faces;
    computePixels2faces(targetMesh, textureSize, pixels2faces, 0);
    // The lists are checked once here, because the row body indexes the faces with them directly.
    for (const std::vector<size_t>& faces : pixels2faces)
        for (size_t faceIndex : faces) CHECK(faceIndex < targetMesh.faces.size());

    cv::Mat coverage = cv::Mat::zeros(textureSize, CV_8UC1);
    std::vector<cv::Mat> outputs = outputTextures;  // headers only: the pixels are the caller's
    // Row costs vary with the covered texels, so rows go out one at a time.
#pragma omp parallel for schedule(dynamic, 1)
    for (int y = 0; y < textureSize.height; ++y)
        transferTexturesParallelBody(cv::Range(y, y + 1), inputTextures, pixels2faces, targetMesh.faces,
                                     targetMesh.parametrization.uvMapping, heights, sourceUv, outputs, coverage);

    cv::Mat dilated;
    cv::dilate(coverage, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1),
               kHoleDilations, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // Uncovered texels within ten of a covered one. A gap up to 20 texels wide is filled from both
    // sides; farther out the background fill stays.
    const cv::Mat holes = dilated & ~coverage;
    for (cv::Mat& texture : outputs)
        inpainting2D(texture, holes, textureSize, nullptr, 0.0f, cv::Scalar(0, 0, 0, 0), false, false);
}

// Loads the template from the resources and hands over to the overload above, which does the full
// checks.
void transferTextureForTavrel(const Mesh& sourceMesh, const std::vector<cv::Mat>& inputTextures,
                              std::vector<cv::Mat>& outputTextures, const std::string& templatesFolder) {
    CHECK(inputTextures.size() == outputTextures.size());
    // Returns before the resource is opened, so a call without textures works without a template.
    if (inputTextures.empty()) return;
    Mesh targetMesh;
    const std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(
        pathJoin(templatesFolder, resourceNames::templateTransferTexture));
    if (resource && resource->good()) {
        // An unreadable template stays empty, so it fails as a missing one does: at the vertex count.
        try {
            morvane::loadModelFromBinPLY(resource->getStream(), &targetMesh.vertices, nullptr, &targetMesh.faces,
                                         &targetMesh.parametrization.uvMapping, nullptr, nullptr);
        } catch (const cv::Exception& e) {
            LOG(ERROR) << "the transfer template " << resourceNames::templateTransferTexture << " of "
                       << templatesFolder << " cannot be read: " << e.what();
            // Drops whatever was read before the exception, so a half-loaded template cannot pass
            // the vertex count check by chance.
            targetMesh = Mesh();
        }
    }
    CHECK(sourceMesh.vertices.size() == targetMesh.vertices.size());
    transferTextureForTavrel(sourceMesh, inputTextures, outputTextures, targetMesh);
}

}  // namespace korvilan
