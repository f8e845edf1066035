// convertAvatarToGltf on an avatar fitted from the demo head template: a
// document the Khronos validator accepts and tinygltf reads with 51 morph
// targets and the template's joints and animations, written beside the files it
// read, which stay as they were. Failures reach the host only as the last-error
// text.
#include "avatar/demo_avatar_fixture.h"
#include "demo_resources/template_gltf.h"
#include "io/gltf/gltf_fixtures.h"
#include "mesh_object_fixtures.h"

#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "plenmor_2/model_converters.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#ifdef PLENMOR_HAVE_TINYGLTF
#include <tiny_gltf.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>

using demo_avatar_fixture::DemoAvatar;
using mesh_object_fixtures::clearLastError;
using mesh_object_fixtures::errorText;
using mesh_object_fixtures::lastError;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Every file below `folder` (relative path) with its content.
std::map<std::string, std::string> contents(const std::string& folder, const std::string& relative = "") {
    std::map<std::string, std::string> found;
    const std::string here = relative.empty() ? folder : folder + "/" + relative;
    std::vector<std::string> files, folders;
    listFilesInDirectory(here, files);
    listFoldersInDirectory(here, folders);
    for (const std::string& f : files) {
        const std::string name = relative.empty() ? f : relative + "/" + f;
        found[name] = TempDir::read(folder + "/" + name);
    }
    for (const std::string& sub : folders) {
        const auto inner = contents(folder, relative.empty() ? sub : relative + "/" + sub);
        found.insert(inner.begin(), inner.end());
    }
    return found;
}

class GltfConverter : public testing::Test {
protected:
    void SetUp() override {
        clearLastError();
        avatar.write(folder.path());
    }
    DemoAvatar avatar;  // installs the template's resource folder while it lives
    TempDir folder;
};

TEST_F(GltfConverter, DemoAvatarBecomesAModelTheValidatorAndTinygltfAccept) {
    const auto before = contents(folder.path());
    convertAvatarToGltf(folder.path().c_str());
    EXPECT_EQ(lastError(), "");
    const auto after = contents(folder.path());
    for (const auto& file : before) {
        ASSERT_EQ(after.count(file.first), 1u) << file.first;
        EXPECT_TRUE(after.at(file.first) == file.second) << file.first << " changed";
    }
    ASSERT_TRUE(after.count("model.gltf") && after.count("buffer.bin"));

    const gltf_fixtures::ValidatorReport report = gltf_fixtures::runValidator({folder.file("model.gltf")});
    if (report.ran) {
        EXPECT_TRUE(report.clean) << report.output;
        EXPECT_NE(report.output.find(" 0 errors"), std::string::npos) << report.output;
    } else {
        ADD_FAILURE() << "the Khronos validator did not run: " << report.output;
    }
#ifdef PLENMOR_HAVE_TINYGLTF
    // The template as stored, for its joints and animations.
    TempDir templ;
    for (const char* name : {"template.gltf", "buffer.bin"}) {
        const auto stored = korvilan::ResourceManager::getInstance()->getResource(avatar.templateFolder + "/" + name);
        ASSERT_TRUE(stored->good()) << name;
        templ.write(name, stored->extractData());
    }
    tinygltf::TinyGLTF loader;
    tinygltf::Model model, reference;
    std::string error, warning;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&model, &error, &warning, folder.file("model.gltf"))) << error;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&reference, &error, &warning, templ.file("template.gltf"))) << error;
    const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
    EXPECT_EQ(primitive.targets.size(), 51u);
    // At least one position per vertex of model.ply; seam vertices are split.
    EXPECT_GE(model.accessors.at(primitive.attributes.at("POSITION")).count, avatar.vertices.size());
    ASSERT_EQ(model.skins.size(), 1u);
    ASSERT_EQ(reference.skins.size(), 1u);
    EXPECT_EQ(model.skins[0].joints, reference.skins[0].joints);
    EXPECT_EQ(model.skins[0].joints.size(), size_t(demo_resources::kTemplateJoints));
    ASSERT_EQ(model.animations.size(), reference.animations.size());
    ASSERT_FALSE(model.animations.empty());
    for (size_t a = 0; a < model.animations.size(); ++a) {
        EXPECT_EQ(model.animations[a].name, reference.animations[a].name);
        // The template's translation channels hold its own joint offsets, which the
        // re-posed skeleton replaces: only rotations and morph weights are carried
        // over.
        const auto channels = [](const tinygltf::Animation& animation) {
            std::vector<std::pair<int, std::string>> targets;
            for (const tinygltf::AnimationChannel& c : animation.channels) {
                if (c.target_path != "translation") targets.emplace_back(c.target_node, c.target_path);
            }
            std::sort(targets.begin(), targets.end());
            return targets;
        };
        EXPECT_EQ(channels(model.animations[a]), channels(reference.animations[a]));
    }
#else
    GTEST_SKIP() << "tinygltf is not installed: the second reading is left out";
#endif
}

TEST_F(GltfConverter, FailuresReachTheHostAsTheLastError) {
    struct Case {
        const char* name;
        std::string removed;  // from the avatar folder before the call
        const char* logged;
        int code;
    };
    const std::string blendshape = "blendshapes/brolt/mobile_51/" + blendshape_fixtures::shapeList()[0].name + ".bin";
    const Case cases[] = {
        {"50 blendshapes", blendshape, "blendshapesNames.size() == 51", -3},
        {"no skeleton", "skeleton.bin", "skeleton.bin", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other;
        avatar.write(other.path());
        ASSERT_EQ(std::remove(other.file(c.removed).c_str()), 0) << c.removed;
        clearLastError();
        LogCapture log;
        EXPECT_NO_THROW(convertAvatarToGltf(other.path().c_str()));
        EXPECT_EQ(lastError(), errorText(c.code));
        EXPECT_TRUE(log.contains(c.logged, google::GLOG_ERROR)) << log.text();
        EXPECT_FALSE(doesFileExist(other.file("model.gltf")));
    }
    clearLastError();
    EXPECT_NO_THROW(convertAvatarToGltf(nullptr));
    EXPECT_EQ(lastError(), errorText(-1));
}

}  // namespace
