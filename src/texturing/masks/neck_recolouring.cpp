// The neck band of an avatar texture rebuilt from the texels of the mesh's neck faces.
#include "texturing/masks/face_region_masks.h"

#include "core/mesh/mesh_texture_space.h"
#include "foundation/check.h"
#include "texturing/inpainting/poisson_inpainting.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// The x offset equals kWrap, so the strip pasted at column 0 puts the band back at its own column
// 96. Change the two together.
const cv::Rect kNeckBand(96, 0, 512, 576);
constexpr int kWrap = 96;         // columns copied around each side of the band
constexpr int kKeptRows = 256;    // the face above the neck is never repainted
constexpr int kOpenings = 5;

bool isFinite(const cv::Point3_<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

void recolorMeshNeck(const ClosestPointFinder& finder, const std::vector<std::vector<size_t>>& templateFaces,
                     const std::vector<float>& templateWeights, const cv::Scalar& color, korvilan::Mesh& mesh) {
    cv::Mat& texture = mesh.parametrization.texture;
    const int stripWidth = kNeckBand.width + 2 * kWrap;
    CHECK(texture.cols >= stripWidth && texture.rows >= kNeckBand.height)
        << "the neck band needs a texture of at least 704 x 576, not " << texture.cols << " x " << texture.rows;
    const std::vector<std::vector<cv::Point_<double>>>& uvs = mesh.parametrization.uvMapping;
    CHECK_EQ(uvs.size(), mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (size_t v : mesh.faces[f]) CHECK_LT(v, mesh.vertices.size());
        for (const cv::Point_<double>& p : uvs[f]) {
            // Points exactly on the right or bottom edge pass. A NaN coordinate fails, because
            // each comparison with it is false.
            CHECK(p.x >= 0 && p.x <= texture.cols && p.y >= 0 && p.y <= texture.rows)
                << "texture point " << p << " of face " << f << " outside the texture";
        }
    }
    for (const std::vector<size_t>& face : templateFaces) {
        for (size_t v : face) CHECK_LT(v, templateWeights.size());
    }

    std::vector<bool> neckTemplateFaces(templateFaces.size(), false);
    for (size_t f = 0; f < templateFaces.size(); ++f) {
        // One negative corner is enough for a template face, whereas a mesh face below needs all
        // its corners on the neck.
        for (size_t v : templateFaces[f]) neckTemplateFaces[f] = neckTemplateFaces[f] || templateWeights[v] < 0.0f;
    }
    std::vector<bool> neckVertices(mesh.vertices.size(), false);
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        // Starts one past the last face, so a search that sets no face leaves the vertex off the
        // neck.
        size_t face = templateFaces.size();
        const cv::Point3_<float> closest = finder.getClosestPoint(mesh.vertices[v], &face);
        neckVertices[v] = isFinite(closest) && face < templateFaces.size() && neckTemplateFaces[face];
    }

    cv::Mat faceMask = cv::Mat::zeros(texture.size(), CV_8UC1);
    // The order of the two passes matters: all faces are set first and the others cleared
    // afterwards, so a texel covered by both a neck face and another face ends at 0.
    for (const std::vector<cv::Point_<double>>& polygon : uvs) korvilan::fillFaceMask(polygon, faceMask, cv::Scalar(255));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        bool neck = true;
        for (size_t v : mesh.faces[f]) neck = neck && neckVertices[v];
        if (!neck) korvilan::fillFaceMask(uvs[f], faceMask, cv::Scalar(0));
    }
    // Set after the clearing, so that faces off the neck cannot take these rows out again.
    faceMask.rowRange(0, kKeptRows).setTo(255);
    // An opening drops thin slivers of neck texture that would seed the fill with seams.
    cv::erode(faceMask, faceMask, cv::Mat(), cv::Point(-1, -1), kOpenings, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    // Growing back restores only places where an 11 x 11 square of kept texels fitted (five steps
    // of a 3 x 3 kernel). The default border value keeps the texture's own edge from being eroded.
    cv::dilate(faceMask, faceMask, cv::Mat(), cv::Point(-1, -1), kOpenings, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());

    cv::Mat band = texture(kNeckBand);
    cv::Mat fillMask;
    // faceMask marks what to keep and the inpainting wants what to fill, so the mask is inverted.
    cv::bitwise_not(faceMask(kNeckBand), fillMask);
    const cv::Scalar fillColour{double(float(color[0])), double(float(color[1])), double(float(color[2])), 0.0};
    inpainting2D(band, fillMask, kNeckBand.size(), nullptr, 0.001f, fillColour, true, false);

    cv::Mat strip;
    // Strip columns 0-95 repeat texture columns 512-607, and strip columns 608-703 repeat 96-191.
    // The strip is a copy of its own, which it must be: band is a view into the texture, and setTo
    // below overwrites the pixels it looks at.
    cv::hconcat(std::vector<cv::Mat>{band.colRange(kNeckBand.width - kWrap, kNeckBand.width), band,
                                     band.colRange(0, kWrap)},
                strip);
    texture.setTo(color);
    strip.copyTo(texture(cv::Rect(0, 0, stripWidth, kNeckBand.height)));
}
