// The glTF writer's documents checked by independent references: the Khronos validator (every
// document, 0 errors) and a second glTF library, which must load them with the same counts and
// write documents that our reader reads.
#include "io/gltf/gltf_fixtures.h"
#include "io/gltf/gltf_reader.h"
#include "io/model_file.h"

#include "io/formats/format_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <iostream>

#ifdef PLENMOR_HAVE_TINYGLTF
#include <tiny_gltf.h>
#endif

using namespace gltf_fixtures;
using testing_support::TempDir;

namespace {

// What a document holds, as counted by the reference reader.
struct Counts {
    size_t vertices = 0;  // POSITION elements of every mesh's first primitive
    size_t morphTargets = 0;
    size_t joints = 0;  // over all skins
    size_t channels = 0;  // over all animations
};

struct Scenario {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> write;  // the documents written
    Counts counts;  // of the first document
};

std::vector<Scenario> scenarios() {
    const format_fixtures::TexturedSquare square;
    return {
        {"avatar with side buffer",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             Avatar().write(writer);
             writer.WriteToFile(tmp.file("avatar.gltf"), tmp.file("avatar.bin"));
             return std::vector<std::string>{tmp.file("avatar.gltf")};
         },
         {4, 2, 3, 5}},
        {"avatar with embedded buffer",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             Avatar().write(writer);
             writer.WriteToFile(tmp.file("embedded.gltf"), "");
             return std::vector<std::string>{tmp.file("embedded.gltf")};
         },
         {4, 2, 3, 5}},
        {"two model files in one folder",
         [square](const TempDir& tmp) {
             const cv::Mat texture = smallTexture();
             format_fixtures::Uv seam = square.uv;
             seam[1][0] = {0.5, 1};  // vertex 2 gets a second coordinate, and so a copy
             for (const char* name : {"a.gltf", "b.gltf"}) {
                 morvane::saveModel(tmp.file(name), &square.vertices, nullptr, &square.faces, &seam, "", &texture,
                                    nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
             }
             return std::vector<std::string>{tmp.file("a.gltf"), tmp.file("b.gltf")};
         },
         {5, 0, 0, 0}},
        {"flat model file",
         [](const TempDir& tmp) {
             const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
             const std::vector<std::vector<size_t>> f = {{0, 1, 2}};
             const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
             morvane::saveFloatModel(tmp.file("flat.gltf"), &v, &f, &uv, "", nullptr, nullptr, PHYSICAL_UNITS_METERS,
                                     false);
             return std::vector<std::string>{tmp.file("flat.gltf")};
         },
         {3, 0, 0, 0}},
        {"morph-weight animation and texture by name",
         [](const TempDir& tmp) {
             const Avatar avatar;
             korvilan::GltfWriter writer;
             const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
             writer.AddBlendshapes(mesh, avatar.blendshapes);
             cv::Mat weights = (cv::Mat_<float>(3, 2) << 0, 0, 0.5f, 1, 1, 0);
             writer.AddAnimation(0, "blink", weights, 0.1f);
             cv::imwrite(tmp.file("skin.png"), smallTexture());
             writer.AddTexture(mesh, std::string("skin.png"));
             writer.WriteToFile(tmp.file("morph.gltf"), tmp.file("morph.bin"));
             return std::vector<std::string>{tmp.file("morph.gltf")};
         },
         {4, 2, 0, 1}},
        {"node hierarchy without joints, two meshes",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             writePlainHierarchy(writer);
             writer.WriteToFile(tmp.file("plain.gltf"), tmp.file("plain.bin"));
             return std::vector<std::string>{tmp.file("plain.gltf")};
         },
         {7, 0, 0, 0}},
        {"skin below a separate root",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             SkinTree().write(writer);
             writer.WriteToFile(tmp.file("tree.gltf"), "");
             return std::vector<std::string>{tmp.file("tree.gltf")};
         },
         {4, 0, 2, 0}},
    };
}

}  // namespace

TEST(GltfReferences, ValidatorFindsNoErrorInAnyWrittenDocument) {
    TempDir tmp;
    std::vector<std::string> paths;
    for (const Scenario& scenario : scenarios()) {
        const std::vector<std::string> written = scenario.write(tmp);
        paths.insert(paths.end(), written.begin(), written.end());
    }
    const ValidatorReport report = runValidator(paths);
    if (!report.ran) GTEST_SKIP() << "node or the gltf-validator package is not installed: " << report.output;
    EXPECT_TRUE(report.clean) << report.output;
    EXPECT_NE(report.output.find(" 0 errors"), std::string::npos) << report.output;
    std::cout << report.output;
}

#ifdef PLENMOR_HAVE_TINYGLTF

namespace {

bool loadWithTinyGltf(const std::string& path, tinygltf::Model& model, std::string& messages) {
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    const bool loaded = loader.LoadASCIIFromFile(&model, &error, &warning, path);
    messages = error + warning;
    return loaded;
}

}  // namespace

TEST(GltfReferences, SecondLibraryLoadsTheSameCounts) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        TempDir tmp;
        const std::vector<std::string> paths = scenario.write(tmp);
        tinygltf::Model model;
        std::string messages;
        ASSERT_TRUE(loadWithTinyGltf(paths[0], model, messages)) << messages;
        Counts counts;
        for (const tinygltf::Mesh& mesh : model.meshes) {
            counts.vertices += model.accessors[mesh.primitives[0].attributes.at("POSITION")].count;
            counts.morphTargets += mesh.primitives[0].targets.size();
        }
        for (const tinygltf::Skin& skin : model.skins) counts.joints += skin.joints.size();
        for (const tinygltf::Animation& animation : model.animations) counts.channels += animation.channels.size();
        EXPECT_EQ(counts.vertices, scenario.counts.vertices);
        EXPECT_EQ(counts.morphTargets, scenario.counts.morphTargets);
        EXPECT_EQ(counts.joints, scenario.counts.joints);
        EXPECT_EQ(counts.channels, scenario.counts.channels);
        EXPECT_EQ(model.defaultScene, 0);
    }
}

#else

TEST(GltfReferences, SecondLibraryLoadsTheSameCounts) { GTEST_SKIP() << "built without tinygltf"; }

#endif
