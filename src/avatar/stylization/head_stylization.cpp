/*
 * Pushes a fitted head towards a cartoon style through a chain of deformation transfers. The full
 * template is first fitted to the head and styled, and the difference between those two states is
 * carried to the mesh. The mesh is then joined with the template parts it lacks, so that the neck
 * vertices marked by markNeck can steer it while the rest is squeezed. All of this runs on copies,
 * and the last loop alone writes to the mesh, blending by coeff.
 */
#include "avatar/stylization/head_stylization.h"

#include "avatar/blendshapes/blendshape_creation.h"
#include "fitting/alignment/exact_point_match.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "foundation/check.h"

#include <algorithm>
#include <vector>

namespace {

using Points = std::vector<cv::Point3_<float>>;
using fitting_detail::kNoMatch;

// The full-template vertices that the neck file marks, each neck vertex matching exactly one.
std::vector<bool> markNeck(const Points& full, const Points& neck) {
    // Matching the full template against itself exposes coinciding points: for points A, B, A
    // matched as 0, 1, 0, entry 0 is marked as repeated. A neck vertex landing there would be
    // ambiguous.
    const std::vector<size_t> firstOfFull = fitting_detail::matchEqualPoints(full, full);
    std::vector<bool> repeated(full.size(), false);
    for (size_t j = 0; j < full.size(); ++j) {
        if (firstOfFull[j] != kNoMatch && firstOfFull[j] != j) repeated[firstOfFull[j]] = true;
    }
    const std::vector<size_t> match = fitting_detail::matchEqualPoints(full, neck);
    std::vector<bool> isSelectedVertices(full.size(), false);
    for (size_t i = 0; i < neck.size(); ++i) {
        const bool isMatched = match[i] != kNoMatch;
        CHECK(isMatched) << "neck vertex " << i << " is no vertex of the full template";
        {
            // The inner scope reuses the name so that the text of the failed check reads
            // "!isMatched".
            const bool isMatched = repeated[match[i]];
            CHECK(!isMatched) << "neck vertex " << i << " matches several full-template vertices";
        }
        const size_t j = match[i];
        CHECK(!isSelectedVertices[j]) << "full-template vertex " << j << " is marked twice";
        isSelectedVertices[j] = true;
    }
    return isSelectedVertices;
}

// NaN comes out as 0, because std::max returns its first argument when the comparison is false.
float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

void yaTransfer(Points& vertices, const std::vector<std::vector<size_t>>& faces, const Points& targets,
                const std::vector<float>& weights) {
    yaTransferTransform(vertices, faces, targets, weights, true, 1e-6f, 0.001f, 1e-6f, 1.0f, nullptr);
}

}  // namespace

void runMeshStylization(korvilan::Mesh& mesh, std::string folder, float coeff) {
    LOG(INFO) << "Stylization with coeff: " << coeff;
    const korvilan::Mesh usedTemplateMesh(folder + "/template_final.ply", false, false, false);
    const korvilan::Mesh fullTemplateMesh(folder + "/template_head_full.ply", false, false, false);
    const korvilan::Mesh neckMesh(folder + "/template_head_full_neck.ply", false, false, false);
    const std::vector<bool> neck = markNeck(fullTemplateMesh.vertices, neckMesh.vertices);
    // The used template's vertex count slices the head out of the mesh below, so the mesh must
    // hold at least that many vertices.
    CHECK(mesh.vertices.size() > usedTemplateMesh.vertices.size());
    CHECK(fullTemplateMesh.vertices.size() > usedTemplateMesh.vertices.size());

    // The full template follows the fitted head, then takes the style.
    const Points head(mesh.vertices.begin(), mesh.vertices.begin() + long(usedTemplateMesh.vertices.size()));
    Points fitted = fullTemplateMesh.vertices;
    transferTransform(usedTemplateMesh.vertices, head, fitted, fullTemplateMesh.faces, true, 1e-5f, 0.001f, 1e-6f,
                      1.0f, 0.0f);
    Points styled = fitted;
    // The modification's folder name is split off so that its name stays a plain name.
    applyShapeModifications(styled, fullTemplateMesh.vertices, folder + "/korvilan", {{"cartoonish_v0.3", 1.0f}});
    double scale = 1.0;
    PoseRT pose;
    // Brings the styled shape back onto the fitted one, so that an overall shift, turn or change
    // of size in the style is not passed on to the mesh.
    computePoseAndScale(styled, fitted, scale, pose);
    applyTransform(styled, float(scale), pose);

    const Points start = mesh.vertices;
    Points moved = mesh.vertices;
    transferTransform2(fitted, fullTemplateMesh.faces, styled, moved, mesh.faces, false, 1e-5f, 0.01f, 0.0f, 1e-6f,
                       0.6f, 0.0f, false);

    // The mesh extended by the styled template's parts that it does not hold itself.
    const size_t n = moved.size();
    const std::vector<size_t> firstStyled = fitting_detail::matchEqualPoints(styled, moved);
    std::vector<size_t> counterpart(styled.size(), kNoMatch);
    for (size_t u = 0; u < n; ++u) {
        // Turns the match round, from mesh vertex to styled vertex. If several mesh vertices
        // coincide with one styled vertex, the last of them is kept.
        if (firstStyled[u] != kNoMatch) counterpart[firstStyled[u]] = u;
    }
    // Index of styled vertex j in the joined list. With n = 100, vertex 7 becomes 107, or 12 if
    // mesh vertex 12 lies on it; this sharing is what ties the added parts to the mesh.
    const auto extended = [&](size_t j) { return counterpart[j] != kNoMatch ? counterpart[j] : n + j; };
    Points vertices = moved;
    // All styled vertices are appended, also those with a counterpart, so that n + j holds without
    // a renumbering table. No added face names the spare copies.
    vertices.insert(vertices.end(), styled.begin(), styled.end());
    std::vector<std::vector<size_t>> faces = mesh.faces;
    for (const auto& face : fullTemplateMesh.faces) {
        const bool unheld = std::any_of(face.begin(), face.end(), [&](size_t j) { return counterpart[j] == kNoMatch; });
        // A face whose corners all have counterparts is left out, as the mesh covers that place
        // already.
        if (!unheld) continue;
        std::vector<size_t> renumbered;
        for (const size_t j : face) renumbered.push_back(extended(j));
        faces.push_back(renumbered);
    }

    // The neck held (first flattened to y = 0, then back), the rest squeezed towards y = 0.
    const Points held = vertices;
    Points flattened = vertices;
    std::vector<float> weights(vertices.size(), 0.0f);
    for (size_t j = 0; j < neck.size(); ++j) {
        if (!neck[j]) continue;
        const size_t k = extended(j);
        weights[k] = 1.0f;
        flattened[k].y = 0.0f;
    }
    yaTransfer(vertices, faces, flattened, weights);
    for (cv::Point3_<float>& p : vertices) {
        // The pull grows from the back to the front in z: t is 0 at z = -0.1 and 1 at z = 0.1. At
        // z = 0 the share is 0.65, so y = 0.02 gives a = 0.013, a shift of 0.0078 and a new y of
        // 0.0122.
        const float t = clamp01((p.z + 0.1f) / 0.2f);
        const float a = (0.3f + 0.7f * t) * p.y;
        if (p.y > 0) {
            // The shift is at most 0.03 and at most 0.6 |y|, so a vertex never crosses y = 0, and
            // one lying on the plane, like a flattened neck vertex, stays there.
            p.y -= 0.03f * clamp01(a / 0.05f);
        } else {
            p.y += 0.03f * clamp01(a / -0.05f);
        }
    }
    yaTransfer(vertices, faces, held, weights);

    // Only the first n entries belong to the mesh; the appended template parts are dropped. coeff
    // is not clamped, so values outside 0 to 1 extrapolate.
    for (size_t i = 0; i < n; ++i) mesh.vertices[i] = start[i] * (1.0f - coeff) + vertices[i] * coeff;
}
