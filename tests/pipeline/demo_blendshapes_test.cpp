// The demo folder's 51-shape set, read back through the store by the blendshape creation: an
// avatar equal to the template gets each shape's own displacement (the eye blinks nearly).
#include "avatar/blendshapes/blendshape_creation.h"
#include "demo_resources/demo_blendshapes.h"
#include "foundation/resources/resource_encryptor.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/resources/resource_policy.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

TEST(DemoBlendshapes, TheTemplateGetsEveryShapesOwnDisplacement) {
    testing_support::TempDir folder;
    const demo_resources::HeadTemplate head = demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head);
    std::vector<std::string> sets;
    {
        demo_resources::ResourceFolderWriter writer(folder.path());
        sets = demo_resources::writeDemoBlendshapeSets(writer, head);
    }
    ASSERT_EQ(sets, std::vector<std::string>{"brolt/mobile_51"});
    korvilan::ScopedResourceManager store(std::make_unique<korvilan::ResourceManagerFilesystem>(
        folder.path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));

    const blendshape_fixtures::TemplateMesh mesh = demo_resources::blendshapeTemplate(head);
    ASSERT_EQ(mesh.pins.size(), 128u);  // the neck ring
    std::vector<std::string> names;
    std::vector<std::vector<cv::Point3_<float>>> deltas;
    createBlendshapes(head.vertices, head.vertices, "blendshapes/brolt/mobile_51", names, deltas);
    ASSERT_EQ(names.size(), 51u);
    ASSERT_EQ(deltas.size(), 51u);

    std::map<std::string, size_t> index;
    for (size_t i = 0; i < blendshape_fixtures::shapeList().size(); ++i) index[blendshape_fixtures::shapeList()[i].name] = i;
    for (size_t b = 0; b < names.size(); ++b) {
        ASSERT_EQ(index.count(names[b]), 1u) << names[b];
        const auto deformed = blendshape_fixtures::deformedVertices(mesh, index[names[b]]);
        double worst = 0, largest = 0;
        for (size_t v = 0; v < head.vertices.size(); ++v) {
            const cv::Point3_<float> expected = deformed[v] - head.vertices[v];
            worst = std::max(worst, double(cv::norm(deltas[b][v] - expected)));
            largest = std::max(largest, double(cv::norm(expected)));
        }
        // The eye blinks are solved again over their own mesh: near their shape, not on it.
        const bool blink = blendshape_fixtures::shapeList()[index[names[b]]].route == blendshape_fixtures::Route::EyeBlink;
        EXPECT_LT(worst, blink ? 0.5 * largest : 1e-4) << names[b] << ", largest " << largest;
        EXPECT_GT(largest, 1e-3) << names[b] << " moves nothing";
    }
}

}  // namespace
