// The avatar and haircut getters over avatar folders and the in-memory result.
#include "avatar_fixture.h"

#include "api/avatar_getters.h"
#include "avatar/avatar_fixtures.h"
#include "core/mesh/model_file_services.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using api_fixtures::InterfaceWithFakeDriver;
using api_fixtures::model;
using api_fixtures::texture;
using testing_support::LogCapture;
using testing_support::TempDir;

// Writes `m` as <folder>/<file> with its texture beside it as "model.png".
void writeModel(const TempDir& folder, const std::string& file, const korvilan::PlenmorModel& m) {
    // The texture name is fixed, so two models saved into one folder share one "model.png", the
    // one written last.
    morvane::saveModel(folder.file(file), &m.vertices, nullptr, &m.faces, &m.uvMapping, folder.file("model.png"),
                       &m.texture, nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
}

class Getters : public InterfaceWithFakeDriver {
protected:
    // The four avatar getters of `dir`; counts -7 where a getter gives null.
    struct Fetched {
        // The pointers lead into data held by the library. They are not freed here, and the tests
        // read them before anything else is loaded.
        const float* vertices;
        const int* faces;
        const double* uv;
        const unsigned char* texture;
        // No getter yields -7, so finding it afterwards shows that a failed call left its output
        // argument alone.
        int vertexCount = -7, faceCount = -7, uvCount = -7, width = -7, height = -7;
    };
    static Fetched fetch(const char* dir) {
        Fetched f{};
        f.vertexCount = f.faceCount = f.uvCount = f.width = f.height = -7;
        f.vertices = plenmor_2::getAvatarVertices(f.vertexCount, dir);
        f.faces = plenmor_2::getAvatarFaces(f.faceCount, dir);
        f.uv = plenmor_2::getAvatarUVMapping(f.uvCount, dir);
        f.texture = plenmor_2::getAvatarTexture(f.width, f.height, dir);
        return f;
    }
};

TEST_F(Getters, AvatarFolderPrefersPlyAndReadsItOnce) {
    const TempDir both, objOnly, none;
    korvilan::PlenmorModel obj = model(0, texture(2, 4));
    // The fifth vertex tells the files apart: a count of 4 means the PLY was read, 5 the OBJ.
    obj.vertices.push_back({9, 9, 9});
    writeModel(both, "model.ply", model(0, texture(2, 4)));
    writeModel(both, "model.obj", obj);
    writeModel(objOnly, "model.obj", obj);

    const Fetched fromPly = fetch(both.path().c_str());
    EXPECT_EQ(fromPly.vertexCount, 4);
    EXPECT_EQ(fromPly.faceCount, 2);
    EXPECT_EQ(fromPly.uvCount, 2);
    EXPECT_EQ(fromPly.width, 4);
    EXPECT_EQ(fromPly.height, 2);
    // Coordinates as the file holds them, normalised; the texture's bytes as written.
    const std::vector<double> uv(fromPly.uv, fromPly.uv + 12);
    const std::vector<double> expected{0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0.25, 0.5};
    for (size_t i = 0; i < uv.size(); ++i) EXPECT_NEAR(uv[i], expected[i], 1e-6) << i;
    ASSERT_NE(fromPly.texture, nullptr);
    // 24 bytes are 2 rows of 4 pixels with 3 channels.
    EXPECT_EQ(std::memcmp(fromPly.texture, texture(2, 4).data, 24), 0);
    EXPECT_EQ(std::vector<int>(fromPly.faces, fromPly.faces + 6), (std::vector<int>{0, 1, 2, 2, 1, 3}));

    // A changed file is not read again for the same folder: the four getters read it once.
    writeModel(both, "model.ply", obj);
    EXPECT_EQ(fetch(both.path().c_str()).vertexCount, 4);
    EXPECT_EQ(fetch(objOnly.path().c_str()).vertexCount, 5);

    LogCapture log;
    const Fetched missing = fetch(none.path().c_str());
    EXPECT_TRUE(missing.vertices == nullptr && missing.faces == nullptr && missing.uv == nullptr &&
                missing.texture == nullptr);
    EXPECT_TRUE(missing.vertexCount == -7 && missing.faceCount == -7 && missing.uvCount == -7 &&
                missing.width == -7 && missing.height == -7);
    // Each of the four getters tries the folder for itself and logs its own failure, as nothing
    // was loaded that the later ones could use.
    EXPECT_EQ(log.count("Avatar mesh file is not found!"), 4u);
    // The held avatar is the last one loaded.
    EXPECT_EQ(fetch(nullptr).vertexCount, 5);

    // A generation makes the next request of a folder read it again.
    ASSERT_EQ(generate("out"), 0);
    EXPECT_EQ(fetch(both.path().c_str()).vertexCount, 5);
}

TEST_F(Getters, UnreadableModelKeepsTheHeldAvatar) {
    const TempDir good, broken;
    writeModel(good, "model.ply", model(0, texture(2, 4)));
    ASSERT_EQ(fetch(good.path().c_str()).vertexCount, 4);
    // The second text is a valid start of a PLY file that announces 900000000 vertices and then
    // ends. Room for them at 4 bytes each would be 3.6 GB, so the loader must fail with a logged
    // error rather than bring the process down.
    for (const std::string& bytes : {std::string("not a model"),
                                     std::string("ply\nformat binary_little_endian 1.0\nelement vertex 900000000\n"
                                                 "property float x\nend_header\n")}) {
        broken.write("model.ply", bytes);
        LogCapture log;
        const Fetched f = fetch(broken.path().c_str());
        EXPECT_EQ(f.vertices, nullptr);
        EXPECT_EQ(f.vertexCount, -7);
        EXPECT_TRUE(log.contains("Error: ", google::GLOG_ERROR)) << log.text();
        // The failed load must not have replaced or emptied the avatar read from the good folder.
        EXPECT_EQ(fetch(nullptr).vertexCount, 4);
    }
    // The failed file was not recorded as loaded: once mended it is read.
    korvilan::PlenmorModel bigger = model(0, texture(2, 4));
    // A fifth vertex separates the mended file from the held avatar, which has 4.
    bigger.vertices.push_back({1, 2, 3});
    writeModel(broken, "model.ply", bigger);
    EXPECT_EQ(fetch(broken.path().c_str()).vertexCount, 5);
}

TEST_F(Getters, InMemoryTexturesAreContinuous8BitImages) {
    // The region used below is 3 pixels wide in rows of 8, so its rows hold 9 bytes but start 24
    // bytes apart. Handing out its data pointer directly would mix in neighbouring pixels; the
    // packed copy has 18 bytes.
    cv::Mat wide = texture(3, 8);
    // Going from 16 to 8 bits divides by 257: 65535 becomes 255 and 2570 becomes 10.
    cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(65535, 257 * 10, 0));
    const struct {
        const char* what;
        cv::Mat texture;
        cv::Mat expected;
    } cases[] = {
        {"a region of a wider image", wide(cv::Rect(2, 1, 3, 2)), wide(cv::Rect(2, 1, 3, 2)).clone()},
        {"16-bit samples", deep, cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 10, 0))},
        {"four channels", texture(2, 2, CV_8UC4), texture(2, 2, CV_8UC4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run.result.avatar = model(0, c.texture);
        // The last corner is (1, 1), so the final number in the array shows the vertical scale
        // directly.
        run.result.avatar.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
        ASSERT_EQ(generate(), 0);
        const Fetched f = fetch(nullptr);
        ASSERT_EQ(f.width, c.expected.cols);
        ASSERT_EQ(f.height, c.expected.rows);
        // The comparison below runs over one block of memory, which is only valid if the expected
        // image has no gaps between rows.
        ASSERT_TRUE(c.expected.isContinuous());
        ASSERT_NE(f.texture, nullptr);
        EXPECT_EQ(std::memcmp(f.texture, c.expected.data, c.expected.total() * c.expected.elemSize()), 0);
        // In pixels of the texture handed out.
        EXPECT_EQ(f.uv[2], c.expected.cols);
        EXPECT_EQ(f.uv[11], c.expected.rows);
    }
    // An avatar without a texture differs from no avatar: width and height are set to 0 instead of
    // staying at -7, and the vertices are still served.
    run.result.avatar = model(0, cv::Mat());
    run.result.avatar.uvMapping.clear();
    ASSERT_EQ(generate(), 0);
    const Fetched empty = fetch(nullptr);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_EQ(empty.vertexCount, 4);
}

// An avatar folder whose "haircuts.json" lists `name` in canonical form, with the haircut's
// vertices shifted by `shift`; faces, coordinates and texture come from the resources.
void writeHaircutFolder(const TempDir& folder, const testing_support::TempResourceFolder& store, float shift) {
    // Only the vertices are shifted, so the first x coordinate tells where a haircut came from.
    const avatar_fixtures::SimpleMesh mesh{model(shift, cv::Mat()).vertices, model(0, cv::Mat()).faces};
    avatar_fixtures::putHaircut(store, "brolt/a", mesh, false);
    folder.write("haircuts.json", R"({"brolt/a": "haircuts/a.ply"})");
    folder.write("haircuts/a.ply", avatar_fixtures::plyBytes(mesh, nullptr, nullptr));
}

TEST_F(Getters, HaircutsByNameAndSourceReadOnceAndNeverCachedWhenMissing) {
    run.result.avatar = model(0, texture(2, 2));
    // The haircut in memory starts at x = 5 and the one in the folder at x = 20, under the same
    // name.
    run.result.haircuts["brolt/a"] = model(5, texture(2, 2));
    ASSERT_EQ(generate(), 0);
    const TempDir folder;
    writeHaircutFolder(folder, store, 20);

    int count = -7;
    const float* memory = plenmor_2::getHaircutVertices(count, "brolt\\a", nullptr);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(memory[0], 5.0f);
    // The address of the held record serves as a mark: if it is unchanged after a call, no other
    // haircut was loaded.
    const auto* cached = vars.haircutData.get();
    int width = 0, height = 0;
    EXPECT_NE(plenmor_2::getHaircutTexture(width, height, "brolt/a", nullptr), nullptr);
    EXPECT_EQ(vars.haircutData.get(), cached);  // both name forms, one read
    EXPECT_EQ(width, 2);

    // The same name in a folder is that folder's haircut, and back.
    const float* disk = plenmor_2::getHaircutVertices(count, "brolt\\a", folder.path().c_str());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk[0], 20.0f);
    // The faces are 0, 1, 2 and 2, 1, 3, so index 5 is the last corner, 3.
    EXPECT_EQ(plenmor_2::getHaircutFaces(count, "brolt/a", folder.path().c_str())[5], 3);
    EXPECT_EQ(plenmor_2::getHaircutVertices(count, "brolt/a", nullptr)[0], 5.0f);

    cached = vars.haircutData.get();
    for (const char* dir : {static_cast<const char*>(nullptr), folder.path().c_str(), "/no/such/avatar"}) {
        // The second attempt shows that a miss is not remembered as loaded: it must fail like the
        // first and not hand out the haircut held from before.
        for (int attempt = 0; attempt < 2; ++attempt) {
            LogCapture log;
            count = -7;
            EXPECT_EQ(plenmor_2::getHaircutFaces(count, "brolt/missing", dir), nullptr);
            EXPECT_EQ(count, -7);
            EXPECT_EQ(vars.haircutData.get(), cached);
            // An error line is required only when a folder is named; for the result in memory the
            // null answer is enough.
            if (dir != nullptr) {
                EXPECT_TRUE(log.contains("Error: ", google::GLOG_ERROR)) << log.text();
            }
        }
    }
    EXPECT_EQ(plenmor_2::getHaircutVertices(count, nullptr, nullptr), nullptr);
    EXPECT_EQ(plenmor_2::getHaircutVertices(count, "../a", folder.path().c_str()), nullptr);

    // Loading a folder's avatar drops the in-memory haircuts and the haircut served from them.
    writeModel(folder, "model.ply", model(0, texture(2, 2)));
    // Shows that the haircut is still served just before the folder's avatar is loaded, so the
    // null that follows is the effect of that load.
    ASSERT_NE(plenmor_2::getHaircutVertices(count, "brolt/a", nullptr), nullptr);
    ASSERT_NE(plenmor_2::getAvatarVertices(count, folder.path().c_str()), nullptr);
    count = -7;
    EXPECT_EQ(plenmor_2::getHaircutVertices(count, "brolt/a", nullptr), nullptr);
    EXPECT_EQ(count, -7);
}

}  // namespace
