#include "avatar/haircuts/haircut_transfer.h"

#include "avatar/haircuts/haircut_realignment.h"
#include "avatar/haircuts/haircut_resources.h"
#include "avatar_fixtures.h"
#include "core/mesh/model_file_services.h"
#include "core/params/head_pipeline_parameters.h"
#include "foundation/file_system.h"
#include "fitting/deformation_data/deformation_data.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using avatar_fixtures::Faces;
using avatar_fixtures::P3;
using avatar_fixtures::SimpleMesh;
using testing_support::TempDir;
using Models = std::map<std::string, korvilan::PlenmorModel>;

const float kClearance = 0.005f;

// The template head (radius 0.1, size 0.2) and three haircuts around it at the clearance:
// "bound" with data.bin, "free" and "side" without.
class HaircutTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        head = avatar_fixtures::sphere(3, 0.1f);
        bound = avatar_fixtures::cap(3, 0.1f + kClearance, 0.03f);
        freeCut = avatar_fixtures::cap(2, 0.1f + kClearance, 0.05f);
        side = avatar_fixtures::cap(2, 0.1f + kClearance, 0.06f);
        for (P3& v : side.vertices) v = P3(v.y, v.x, v.z);  // along +x
        avatar_fixtures::putHaircut(store, "brolt/bound", bound);
        avatar_fixtures::putHaircut(store, "brolt/free", freeCut, false);  // no weights stored
        avatar_fixtures::putHaircut(store, "brolt/side", side);
        TempDir scratch;
        transferTransformPrepareData(head.vertices, bound.vertices, bound.faces, scratch.file("data.bin"));
        data = TempDir::read(scratch.file("data.bin"));
        store.put("haircuts/brolt/bound/data.bin", data);
    }

    std::vector<P3> moved(const std::function<P3(const P3&)>& map) const {
        std::vector<P3> out;
        for (const P3& v : head.vertices) out.push_back(map(v));
        return out;
    }

    Models transferToMemory(const std::vector<P3>& fitted, const std::vector<std::string>& names,
                            std::vector<std::string>& fileNames, const double* scale = nullptr,
                            const PoseRT* pose = nullptr) {
        Models models;
        transformHairsFast(head.vertices, fitted, head.faces, names, "", fileNames, false, false, false, true,
                           MESH_FORMAT_PLY, -1, scale, pose, &models);
        return models;
    }

    testing_support::TempResourceFolder store{false};
    SimpleMesh head, bound, freeCut, side;
    std::string data;
};

double worstError(const std::vector<P3>& got, const std::vector<P3>& expected) {
    EXPECT_EQ(got.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        worst = std::max(worst, cv::norm(cv::Point3d(got[i]) - cv::Point3d(expected[i])));
    }
    return worst;
}

std::vector<P3> mapped(const std::vector<P3>& points, const std::function<P3(const P3&)>& map) {
    std::vector<P3> out;
    for (const P3& p : points) out.push_back(map(p));
    return out;
}

TEST_F(HaircutTransfer, HaircutsFollowAffineAndSimilarHeadChanges) {
    const cv::Matx33f rotation = [] {
        cv::Matx33d r;
        cv::Rodrigues(cv::Vec3d(0.1, -0.2, 0.15), r);
        return cv::Matx33f(r);
    }();
    const auto similarity = [&](const P3& p) { return P3(rotation * cv::Vec3f(p) * 1.2f) + P3(0.01f, -0.02f, 0.03f); };
    const cv::Matx33f linear(1.1f, 0.05f, 0.0f, -0.03f, 0.95f, 0.02f, 0.04f, 0.0f, 1.05f);
    const auto affine = [&](const P3& p) { return P3(linear * cv::Vec3f(p)) + P3(0.02f, 0.0f, -0.01f); };

    std::vector<std::string> fileNames = {"stale"};
    Models models = transferToMemory(moved(affine), {"brolt\\bound", "brolt\\free"}, fileNames);
    EXPECT_EQ(fileNames, (std::vector<std::string>{"", ""}));
    ASSERT_EQ(models.size(), 2u);
    EXPECT_LT(worstError(models["brolt\\bound"].vertices, mapped(bound.vertices, affine)), 0.2e-4);
    EXPECT_TRUE(models["brolt\\bound"].faces.empty());

    models = transferToMemory(moved(similarity), {"brolt\\bound", "brolt\\free"}, fileNames);
    EXPECT_LT(worstError(models["brolt\\bound"].vertices, mapped(bound.vertices, similarity)), 0.2e-4);
    EXPECT_LT(worstError(models["brolt\\free"].vertices, mapped(freeCut.vertices, similarity)), 0.2e-4);
}

TEST_F(HaircutTransfer, ExtraSimilarityIsAppliedFirst) {
    const double two = 2.0, one = 1.0;
    PoseRT identity, turned;
    turned.setRvec(0.0, 0.0, 1e-3);
    std::vector<std::string> fileNames;
    Models models = transferToMemory(head.vertices, {"brolt\\bound"}, fileNames, &two, &identity);
    EXPECT_LT(worstError(models["brolt\\bound"].vertices, mapped(bound.vertices, [](const P3& p) { return 2.0f * p; })),
              1e-5);
    models = transferToMemory(head.vertices, {"brolt\\bound"}, fileNames, &one, &identity);
    EXPECT_LT(worstError(models["brolt\\bound"].vertices, bound.vertices), 1e-6);
    models = transferToMemory(head.vertices, {"brolt\\bound"}, fileNames, &one, &turned);
    EXPECT_GT(worstError(models["brolt\\bound"].vertices, bound.vertices), 0.5e-4);
}

TEST_F(HaircutTransfer, SmoothChangeKeepsTheClearance) {
    // Under 5 % strain: a bump of amplitude 0.002 and wavelength about 0.3.
    const auto bump = [](const P3& p) {
        return p + P3(0.002f * std::sin(20 * p.y), 0.002f * std::cos(20 * p.x), 0.002f * std::sin(20 * p.x + 5 * p.z));
    };
    SimpleMesh fitted{moved(bump), head.faces};
    // The bound haircut: the closest-point path binds only vertices within 0.001 of the head,
    // so a haircut at this clearance follows the bump by its similarity alone.
    std::vector<std::string> fileNames;
    Models models = transferToMemory(fitted.vertices, {"brolt\\bound"}, fileNames);
    double lowest = 1;
    for (const P3& v : models["brolt\\bound"].vertices) {
        lowest = std::min(lowest, avatar_fixtures::bruteForceDistance(v, fitted));
    }
    EXPECT_GE(lowest, 0.9 * kClearance);
}

TEST_F(HaircutTransfer, SmoothChangeThenRealignmentKeepsTheClearanceWithoutDataBin) {
    const auto bump = [](const P3& p) {
        return p + P3(0.002f * std::sin(20 * p.y), 0.002f * std::cos(20 * p.x), 0.002f * std::sin(20 * p.x + 5 * p.z));
    };
    const SimpleMesh fitted{moved(bump), head.faces};
    // Finer than "free": the faces of a coarse cap sag below its vertices by about 1 mm.
    const SimpleMesh cut = avatar_fixtures::cap(3, 0.1f + kClearance, 0.05f);
    avatar_fixtures::putHaircut(store, "brolt/fine", cut, false);
    std::vector<std::string> fileNames;
    Models models = transferToMemory(fitted.vertices, {"brolt\\fine"}, fileNames);
    std::vector<P3> vertices = models["brolt\\fine"].vertices;
    ASSERT_EQ(vertices.size(), cut.vertices.size());
    const auto lowest = [&] {
        double out = 1;
        for (const P3& v : vertices) out = std::min(out, avatar_fixtures::bruteForceDistance(v, fitted));
        return out;
    };
    // Without data.bin the haircut follows the bump by its similarity and comes closer than the
    // clearance where the head bulges; the realignment pushes it back out.
    EXPECT_LT(lowest(), 0.9 * kClearance);
    realignHaircut(fitted.vertices, fitted.faces, vertices, cut.faces, kClearance, 0.01f);
    EXPECT_GE(lowest(), 0.9 * kClearance);
    // Head vertices under the haircut (clear of its rim at y = 0.05) lie as far below it.
    const SimpleMesh realigned{vertices, cut.faces};
    for (const P3& h : fitted.vertices) {
        if (h.y < 0.06f) continue;
        EXPECT_GE(avatar_fixtures::bruteForceDistance(h, realigned), 0.9 * kClearance) << h;
    }
}

TEST_F(HaircutTransfer, WritesFilesTheListNames) {
    struct Case {
        bool meshes;
        MeshFormat format;
        const char* boundFile;
    };
    const Case cases[] = {{false, MESH_FORMAT_PLY, "haircuts/cloud_bound.ply"},
                          {true, MESH_FORMAT_OBJ, "haircuts/model_bound.obj"}};
    for (const Case& c : cases) {
        TempDir out;
        const std::vector<std::string> names = {"brolt\\bound", "brolt\\free"};
        std::vector<std::string> fileNames;
        Models models;
        transformHairsFast(head.vertices, head.vertices, head.faces, names, out.path(), fileNames, false, c.meshes,
                           true, true, c.format, -1, nullptr, nullptr, &models);
        ASSERT_EQ(fileNames.size(), 2u);
        EXPECT_EQ(fileNames[0], c.boundFile);
        saveHaircutsList(names, fileNames, out.path());

        std::vector<P3> vertices;
        Faces faces;
        cv::Mat texture;
        ASSERT_TRUE(getHaircutFromDisk("brolt\\bound", out.path(), &vertices, &faces, nullptr, &texture));
        EXPECT_LT(worstError(vertices, models["brolt\\bound"].vertices), 1e-6);
        EXPECT_EQ(faces, bound.faces);
        // A cloud keeps the faces it read for the closest-point transfer; a bound one has none.
        Faces written;
        morvane::loadModel(out.file(fileNames[0]), nullptr, nullptr, &written, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(written.empty(), !c.meshes);
        morvane::loadModel(out.file(fileNames[1]), nullptr, nullptr, &written, nullptr, nullptr, nullptr, nullptr);
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(TempDir::read(out.file("haircuts/bound.png")).empty(), !c.meshes);
        EXPECT_EQ(models["brolt\\bound"].texture.empty(), !c.meshes);
    }
}

TEST_F(HaircutTransfer, FaultyHaircutsFailAloneAndCollisionsKeepOne) {
    // Bad binding data of each kind: wrong count, an anchor past the head, a truncated record,
    // a huge neighbour count.
    const auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::string badData[] = {int32(3) + data.substr(4), data.substr(0, 4) + int32(100000) + data.substr(8),
                                   data.substr(0, data.size() / 2),
                                   data.substr(0, 8) + int32(0x7fffffff) + data.substr(12)};
    for (const std::string& bad : badData) {
        testing_support::TempResourceFolder other{false};
        avatar_fixtures::putHaircut(other, "brolt/bound", bound);
        other.put("haircuts/brolt/bound/data.bin", bad);
        TempDir out;
        std::vector<std::string> fileNames;
        testing_support::LogCapture log;
        transformHairsFast(head.vertices, head.vertices, head.faces, {"brolt\\bound"}, out.path(), fileNames, false,
                           false, true, false, MESH_FORMAT_PLY, -1, nullptr, nullptr, nullptr);
        EXPECT_EQ(fileNames, std::vector<std::string>{""});
        EXPECT_TRUE(log.contains("Unsuspected error! Haircut: brolt\\bound")) << log.text();
    }

    store.put("haircuts/brolt/bare/mesh.ply", avatar_fixtures::plyBytes(freeCut, nullptr, nullptr));
    TempDir out;
    const std::vector<std::string> names = {"brolt\\missing", "brolt\\..\\up", "brolt\\bound", "other\\bound",
                                            "brolt\\free", "brolt\\free", "brolt\\bare"};
    std::vector<std::string> fileNames;
    Models models;
    testing_support::LogCapture log;
    transformHairsFast(head.vertices, head.vertices, head.faces, names, out.path(), fileNames, false, true, true, true,
                       MESH_FORMAT_PLY, -1, nullptr, nullptr, &models);
    EXPECT_EQ(fileNames, (std::vector<std::string>{"", "", "haircuts/model_bound.ply", "", "haircuts/model_free.ply",
                                                   "", ""}));
    EXPECT_TRUE(log.contains("Wrong resource: brolt\\missing")) << log.text();
    EXPECT_TRUE(log.contains("Wrong resource: brolt\\..\\up")) << log.text();
    // The haircut without a texture loses its file name after its model was written.
    EXPECT_TRUE(log.contains("Unsuspected error! Haircut: brolt\\bare, haircuts/model_bare.ply")) << log.text();
    EXPECT_TRUE(doesFileExist(out.file("haircuts/model_bare.ply")));
    EXPECT_EQ(models.count("brolt\\bound") + models.count("other\\bound") + models.count("brolt\\free"), 2u);
}

TEST_F(HaircutTransfer, HaircutsWithoutUsableVerticesFailAlone) {
    // A resource with no vertices, or with a vertex that is not a number, must not be written
    // and listed as a haircut that the readers then cannot serve.
    SimpleMesh nan = freeCut, infinite = freeCut;
    nan.vertices[0].x = std::nanf("");
    infinite.vertices[1].y = std::numeric_limits<float>::infinity();
    avatar_fixtures::putHaircut(store, "brolt/empty", SimpleMesh{});
    avatar_fixtures::putHaircut(store, "brolt/nan", nan);
    avatar_fixtures::putHaircut(store, "brolt/infinite", infinite);
    const std::vector<std::string> names = {"brolt\\empty", "brolt\\nan", "brolt\\infinite", "brolt\\free"};
    TempDir out;
    std::vector<std::string> fileNames;
    Models models;
    testing_support::LogCapture log;
    transformHairsFast(head.vertices, head.vertices, head.faces, names, out.path(), fileNames, false, false, true, true,
                       MESH_FORMAT_PLY, -1, nullptr, nullptr, &models);
    EXPECT_EQ(fileNames, (std::vector<std::string>{"", "", "", "haircuts/cloud_free.ply"}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(log.contains("Unsuspected error! Haircut: " + names[i])) << log.text();
        EXPECT_EQ(models.count(names[i]), 0u) << names[i];
    }
    EXPECT_EQ(models.count("brolt\\free"), 1u);
}

TEST_F(HaircutTransfer, WritingFilesNeedsAnOutputFolder) {
    // An empty folder would put the files under the file system's root.
    std::vector<std::string> fileNames;
    EXPECT_CHECK_FAILURE(transformHairsFast(head.vertices, head.vertices, head.faces, {"brolt\\free"}, "", fileNames,
                                            false, false, true, false, MESH_FORMAT_PLY, -1, nullptr, nullptr, nullptr),
                         "!outputFolder.empty()");
    EXPECT_CHECK_FAILURE(saveHaircutsList({"brolt\\free"}, {"haircuts/cloud_free.ply"}, ""), "!folder.empty()");
}

TEST_F(HaircutTransfer, FbxIsNeitherWrittenNorListed) {
    TempDir out;
    std::vector<std::string> fileNames;
    testing_support::LogCapture log;
    transformHairsFast(head.vertices, head.vertices, head.faces, {"brolt\\bound"}, out.path(), fileNames, false, true,
                       true, false, MESH_FORMAT_FBX, -1, nullptr, nullptr, nullptr);
    EXPECT_EQ(fileNames, std::vector<std::string>{""});
    EXPECT_FALSE(doesFileExist(out.file("haircuts/model_bound.fbx")));
    EXPECT_TRUE(doesFileExist(out.file("haircuts/bound.png")));
    EXPECT_TRUE(log.contains("There is no FBX support")) << log.text();
}

TEST_F(HaircutTransfer, UnreadableMeshReachesTheCaller) {
    store.put("haircuts/brolt/broken/mesh.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 9\n"
                                                "property float x\nend_header\n");
    std::vector<std::string> fileNames;
    EXPECT_ANY_THROW(transformHairsFast(head.vertices, head.vertices, head.faces, {"brolt\\free", "brolt\\broken"}, "",
                                        fileNames, false, false, false, false, MESH_FORMAT_PLY, -1, nullptr, nullptr,
                                        nullptr));
}

TEST_F(HaircutTransfer, AddHaircutsToAvatar) {
    HeadPipelineParameters params;
    store.put("templates/" + headPipelineSubtype2string(params.pipelineSubtype) + "/template_full.ply",
              avatar_fixtures::plyBytes(head, nullptr, nullptr));
    TempDir avatar;
    const std::string meshFile = avatar.write("model.ply", avatar_fixtures::plyBytes(head, nullptr, nullptr));
    const std::string folder = avatar.file("out/nested");

    addHaircutsToAvatar(params, meshFile, folder);  // no haircuts: nothing made
    EXPECT_FALSE(doesDirectoryExist(folder));

    params.haircuts = {"brolt\\bound", "brolt\\missing"};
    const std::string small = avatar.write("small.ply", avatar_fixtures::plyBytes(bound, nullptr, nullptr));
    EXPECT_CHECK_FAILURE(addHaircutsToAvatar(params, small, folder), "meshVertices.size() == templateVertices.size()");
    EXPECT_FALSE(doesDirectoryExist(folder));

    addHaircutsToAvatar(params, meshFile, folder);
    EXPECT_EQ(TempDir::read(folder + "/haircuts.json"), "{\n   \"brolt\\\\bound\" : \"haircuts/cloud_bound.ply\"\n}\n");
}

TEST_F(HaircutTransfer, AddHaircutsToAvatarNeedsAHead) {
    // No template resource and a mesh file that does not load: nothing to carry haircuts onto.
    HeadPipelineParameters params;
    params.haircuts = {"brolt\\bound"};
    TempDir avatar;
    EXPECT_CHECK_FAILURE(addHaircutsToAvatar(params, avatar.file("none.ply"), avatar.file("out")),
                         "!meshVertices.empty()");
    EXPECT_FALSE(doesDirectoryExist(avatar.file("out")));
}

TEST_F(HaircutTransfer, UndecodableTextureFailsTheHaircut) {
    store.put("haircuts/brolt/bound/texture.png", "not a png");
    TempDir out;
    std::vector<std::string> fileNames;
    Models models;
    testing_support::LogCapture log;
    transformHairsFast(head.vertices, head.vertices, head.faces, {"brolt\\bound", "brolt\\free"}, out.path(),
                       fileNames, false, true, true, true, MESH_FORMAT_PLY, -1, nullptr, nullptr, &models);
    EXPECT_EQ(fileNames, (std::vector<std::string>{"", "haircuts/model_free.ply"}));
    EXPECT_TRUE(log.contains("Unsuspected error! Haircut: brolt\\bound")) << log.text();
    EXPECT_FALSE(models["brolt\\free"].texture.empty());
}

}  // namespace
