/*
 * Builds an avatar's skeleton file out of the parts of the template it was fitted from. The
 * template's nodes, full mesh and skin are read first, and their counts are compared before
 * anything is computed. The nodes' local poses are then composed to scene positions, which follow
 * the similarity found between the two vertex sets. The skin records pass through unchanged, so
 * the output is opened only after every input has been accepted.
 */
#include "avatar/skeleton/avatar_skeleton.h"

#include <memory>

#include "avatar/skeleton/skeleton_reposing.h"
#include "avatar/skeleton/template_skeleton.h"
#include "core/mesh/model_file_services.h"
#include "core/mesh/skeleton_file.h"
#include "core/params/resource_names.h"
#include "fitting/alignment/similarity_alignment.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"

namespace korvilan {
bool writeAvatarSkeleton(const std::string& templateFolder, const std::vector<cv::Point3_<float>>& avatarVertices,
                         const std::string& path) {
    if (!hasTemplateSkeleton(templateFolder)) {
        LOG(INFO) << "The template " << templateFolder << " has no skeleton: no " << path;
        return false;
    }
    const TemplateSkeleton skeleton = readTemplateSkeleton(templateFolder);

    std::vector<cv::Point3_<float>> templateVertices;
    {
        // Only the vertices are wanted from the mesh, hence the null outputs. The scope ends the
        // resource's life as soon as they are read.
        const std::string name = pathJoin(templateFolder, resourceNames::templateFull);
        const std::unique_ptr<Resource> mesh = readTemplateResource(name);
        morvane::loadModel(name, mesh->getStream(), &templateVertices, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<cv::Point3_<float>> joints;
    std::vector<std::vector<size_t>> bones;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> jointIndices;
    // The temporary resource lives until the end of this full expression, so its stream stays
    // valid for the whole call.
    loadSkeletonData(readTemplateResource(pathJoin(templateFolder, resourceNames::templateSkeleton))->getStream(), joints,
                     bones, weights, jointIndices);
    CHECK_EQ(weights.size(), templateVertices.size()) << "the template's skin holds one record per template vertex";
    CHECK_EQ(avatarVertices.size(), templateVertices.size()) << "the avatar is not fitted from " << templateFolder;

    // The fitted template's own placement, carried to the rest positions of the nodes.
    double scale = 1.0;
    PoseRT pose;
    computePoseAndScale(templateVertices, avatarVertices, scale, pose);
    const std::vector<int> parents = skeletonParents(skeleton.nodes);
    const std::vector<PoseRT> rest = skeletonGlobalPoses(skeleton.nodes, parents);
    std::vector<cv::Point3_<float>> positions;
    std::vector<std::vector<size_t>> pairs;
    for (size_t i = 0; i < rest.size(); ++i) {
        const double* t = rest[i].tvec.ptr<double>();
        positions.emplace_back(static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2]));
        // Roots have parent -1 and give no pair: parents {-1, 0, 0} yield (0, 1) and (0, 2).
        if (parents[i] >= 0) pairs.push_back({static_cast<size_t>(parents[i]), i});
    }
    applyTransform(positions, static_cast<float>(scale), pose);
    saveSkeletonData(path, positions, pairs, weights, jointIndices);
    return true;
}

}  // namespace korvilan
