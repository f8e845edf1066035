// The avatar's "skeleton.bin" from its template's skin, and the conversion of an avatar fitted
// from the demo template.
#include "avatar/skeleton/avatar_skeleton.h"

#include <gtest/gtest.h>

#include "avatar/gltf/avatar_gltf_conversion.h"
#include "avatar/skeleton/skeleton_reposing.h"
#include "avatar/skeleton/template_skeleton.h"
#include "core/mesh/skeleton_file.h"
#include "demo_avatar_fixture.h"
#include "foundation/file_system.h"
#include "io/gltf/gltf_fixtures.h"
#include "support/matchers.h"

namespace {

using demo_avatar_fixture::DemoAvatar;
using testing_support::TempDir;

// The expected joints are recomputed here from the template's node tree, while the skin is
// compared with the template's own "skeleton.bin".
TEST(AvatarSkeleton, CarriesTheTemplateSkinToTheFittedAvatar) {
    const DemoAvatar avatar;
    TempDir folder;
    avatar.write(folder.path());

    std::vector<cv::Point3_<float>> positions;
    std::vector<std::vector<size_t>> pairs;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> joints;
    loadSkeletonData(folder.file("skeleton.bin"), positions, pairs, weights, joints);
    // One position per template node: its rest position moved by the fit's similarity.
    const korvilan::TemplateSkeleton skeleton = korvilan::readTemplateSkeleton(avatar.templateFolder);
    const std::vector<PoseRT> rest =
        korvilan::skeletonGlobalPoses(skeleton.nodes, korvilan::skeletonParents(skeleton.nodes));
    // Has to stop the test on a mismatch, because the loop below indexes positions with the node
    // indices of the rest poses.
    ASSERT_EQ(positions.size(), skeleton.nodes.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        // The rotation and the uniform scale act on the rest position before the translation is
        // added, so the scale leaves the translation alone: with scale 2, a joint 0.1 from the
        // template's origin ends 0.2 from avatar.pose.tvec.
        const cv::Mat expected = avatar.pose.getRotationMatrix() * rest[i].tvec * avatar.scale + avatar.pose.tvec;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(cv::Vec3f(positions[i])[c], expected.at<double>(c), 1e-5) << "node " << i;
    }
    EXPECT_EQ(pairs.size(), 4u);  // the mesh's node is a root of its own
    // The skin itself is the template's, vertex by vertex.
    std::vector<cv::Point3_<float>> templateJoints;
    std::vector<std::vector<size_t>> templatePairs;
    std::vector<cv::Vec<float, 4>> templateWeights;
    std::vector<cv::Vec<int, 4>> templateIndices;
    const auto resource =
        korvilan::ResourceManager::getInstance()->getResource(avatar.templateFolder + "/skeleton.bin");
    loadSkeletonData(resource->getStream(), templateJoints, templatePairs, templateWeights, templateIndices);
    // Compared without a tolerance: the fit moves the joints only, so weights and joint indices
    // have to arrive unchanged and in the template's vertex order.
    EXPECT_EQ(weights, templateWeights);
    EXPECT_EQ(joints, templateIndices);
}

TEST(AvatarSkeleton, AnAvatarOfTheDemoTemplateConverts) {
    const DemoAvatar avatar;
    TempDir folder;
    avatar.write(folder.path());
    // Input and output are the same folder, so "model.gltf" is written beside the files it is made
    // from, and the validator reads it there.
    EXPECT_EQ(korvilan::convertAvatarToGLTF(folder.path(), folder.path()), 0);
    const gltf_fixtures::ValidatorReport report = gltf_fixtures::runValidator({folder.file("model.gltf")});
    if (report.ran) {
        EXPECT_TRUE(report.clean) << report.output;
    } else {
        // A validator that could not start counts as a failure, otherwise the test would pass
        // without the document having been checked.
        ADD_FAILURE() << "the Khronos validator did not run: " << report.output;
    }
}

// The two refusals differ: a template without a skeleton is an ordinary false, a vertex list that
// does not fit the template is a failed check. Both use the same output path, so the first file
// check also proves that nothing is there before the second call.
TEST(AvatarSkeleton, WritesNothingForATemplateWithoutSkeletonAndRefusesAnotherTopology) {
    const DemoAvatar avatar;
    TempDir folder;
    EXPECT_FALSE(korvilan::writeAvatarSkeleton("templates/bust/mobile", avatar.vertices, folder.file("skeleton.bin")));
    EXPECT_FALSE(doesFileExist(folder.file("skeleton.bin")));
    // One vertex less is enough to break the match with the template's skin, which holds one entry
    // per vertex.
    std::vector<cv::Point3_<float>> fewer(avatar.vertices.begin(), avatar.vertices.end() - 1);
    EXPECT_CHECK_FAILURE(korvilan::writeAvatarSkeleton(avatar.templateFolder, fewer, folder.file("skeleton.bin")),
                         "the avatar is not fitted from templates/head/mobile");
    EXPECT_FALSE(doesFileExist(folder.file("skeleton.bin")));
}

}  // namespace
