/*
 * Checks the table of resource names and the paths joined from single names. The table keeps
 * repeated names, so the tests pin its length, a few positions and how often a name occurs.
 */
#include "core/params/resource_names.h"

#include "foundation/file_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Usable in constant expressions, so before any dynamic initialisation runs.
static_assert(resourceNames::generatedHaircutId[5] == '/' && resourceNames::generatedHaircutId[15] == '\0');

TEST(ResourceNames, OneTableOfAllNamesInOrder) {
    const std::vector<const char*>& names = resourceNames::allResourceNames();
    // Must stop the test on failure, since the fixed indices below reach up to 126.
    ASSERT_EQ(names.size(), 127u);
    EXPECT_STREQ(names.front(), "pca");
    EXPECT_STREQ(names[4], "templates");
    EXPECT_STREQ(names[101], "resources_customers.json");
    EXPECT_STREQ(names[102], "deep_learning");
    EXPECT_STREQ(names[125], "generated");
    EXPECT_STREQ(names[126], "brolt/");

    std::map<std::string, int> counts;
    // The std::string key groups entries by their text; with const char* keys, equal names at
    // different addresses would count apart.
    for (const char* name : names) ++counts[name];
    const std::map<std::string, int> repeated = {
        {"network", 4},           {"mask.png", 3}, {"mesh.ply", 3}, {"canonic_landmarks.csv", 3},
        {"model_rounded.bin", 3}, {"logo.png", 2}, {"buffer.bin", 2}, {"list.txt", 2}};
    for (const auto& [name, count] : counts) {
        const auto it = repeated.find(name);
        EXPECT_EQ(count, it == repeated.end() ? 1 : it->second) << name;
    }
    // Each term is a repeated name's count less one: 3 for the four "network" entries, down to 1
    // for each pair. They add up to 14, which leaves 113 distinct names.
    EXPECT_EQ(counts.size(), 127u - (3 + 2 + 2 + 2 + 2 + 1 + 1 + 1));
}

TEST(ResourceNames, GeneratedHaircutIdAndTemplatePaths) {
    EXPECT_STREQ(resourceNames::generatedHaircutId, "brolt/generated");
    EXPECT_EQ(std::strlen(resourceNames::generatedHaircutId), 15u);
    EXPECT_EQ(pathJoin(pathJoin(resourceNames::templatesFolder, "head/mobile"), resourceNames::templateFull),
              "templates/head/mobile/template_full.ply");
    EXPECT_EQ(pathJoin(pathJoin(resourceNames::hairResourcesFolder, resourceNames::hairSegmentationFolder),
                       pathJoin(resourceNames::hairNetworkFolder, resourceNames::hairNetwork)),
              "hair_resources/hair_segmentation/network/model.bin");
}

}  // namespace
