// Blendshapes for a final mesh of another topology: made on the template-topology head, then
// carried onto the final vertices.
#include "avatar/blendshapes/blendshape_creation.h"

#include "avatar/blendshapes/surface_correspondence.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "foundation/check.h"

void createBlendshapes(const std::vector<cv::Point3_<float>>& finalVertices,
                       const std::vector<std::vector<size_t>>& finalFaces,
                       const std::vector<cv::Point3_<float>>& setTemplateVertices,
                       const std::vector<cv::Point3_<float>>& headVertices,
                       const std::vector<std::vector<size_t>>& templateFaces, const std::string& folder,
                       std::vector<std::string>& names, std::vector<std::vector<cv::Point3_<float>>>& deltaVertices) {
    std::vector<std::vector<cv::Point3_<float>>> templateDeltaVertices;
    // The head has the set template's vertex order, so the set is solved on it and only the
    // displacements cross to the final topology.
    createBlendshapes(headVertices, setTemplateVertices, folder, names, templateDeltaVertices);
    const size_t blendshapesCount = names.size();
    // A set without a list gives one displacement list but no name, so 0 against 1 fails here,
    // with `names` already replaced and `deltaVertices` untouched.
    CHECK_EQ(blendshapesCount, templateDeltaVertices.size());

    deltaVertices = blendshapes_detail::carryToFinalMesh(finalVertices, finalFaces, headVertices, templateFaces,
                                                         templateDeltaVertices);
}

namespace blendshapes_detail {

std::vector<Points> carryToFinalMesh(const Points& finalVertices, const std::vector<std::vector<size_t>>& finalFaces,
                                     const Points& headVertices, const std::vector<std::vector<size_t>>& templateFaces,
                                     std::vector<Points>& templateDeltaVertices) {
    // Must precede the blend: interpolated matches are appended to `templateDeltaVertices`, which
    // can then be longer than the head.
    const SurfaceMatch match = matchToSurface(finalVertices, headVertices, templateFaces, templateDeltaVertices);
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(finalVertices, finalFaces, neighborhoods, 0.001f);
    std::vector<bool> carried(finalVertices.size());
    // A match of either kind is kept as it is, without the ring levels of transferBlendshapes.
    for (size_t v = 0; v < carried.size(); ++v) carried[v] = match.vertexMap[v] >= 0;
    // The empty list stands where transferBlendshapes passes match weights; the vertices solved
    // here have no match to weigh.
    return blendUncarried(finalVertices, neighborhoods, match, carried, {}, {1.0f, 1000.0f}, templateDeltaVertices);
}

}  // namespace blendshapes_detail
