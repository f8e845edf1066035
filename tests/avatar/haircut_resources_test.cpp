#include "avatar/haircuts/haircut_resources.h"

#include "avatar_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using avatar_fixtures::P3;
using avatar_fixtures::SimpleMesh;
using testing_support::TempDir;

TEST(SaveHaircutsList, WritesSortedMembersWithFileNamesOnly) {
    TempDir dir;
    saveHaircutsList({"brolt\\b", "brolt\\a", "brolt\\c", "brolt\\b"},
                     {"haircuts/old_b.ply", "haircuts/cloud_a.ply", "", "haircuts/cloud_b.ply"}, dir.path());
    EXPECT_EQ(TempDir::read(dir.file("haircuts.json")),
              "{\n   \"brolt\\\\a\" : \"haircuts/cloud_a.ply\",\n   \"brolt\\\\b\" : \"haircuts/cloud_b.ply\"\n}\n");
    EXPECT_EQ(tryFindHaircutFileNameInJson("brolt\\b", dir.file("haircuts.json")), "haircuts/cloud_b.ply");
}

TEST(SaveHaircutsList, NothingToListLeavesTheFolder) {
    TempDir dir;
    dir.write("haircuts.json", "earlier");
    saveHaircutsList({}, {}, dir.path());
    saveHaircutsList({"a", "b"}, {"", ""}, dir.path());
    EXPECT_EQ(TempDir::read(dir.file("haircuts.json")), "earlier");
}

TEST(SaveHaircutsList, Failures) {
    TempDir dir;
    EXPECT_CHECK_FAILURE(saveHaircutsList({"a", "b"}, {"x"}, dir.path()), "fileNames.size() >= names.size()");
    testing_support::LogCapture log;
    saveHaircutsList({"a"}, {"x"}, dir.file("missing/folder"));
    EXPECT_TRUE(log.contains("cannot open the file " + dir.file("missing/folder/haircuts.json"))) << log.text();
}

TEST(TryFindHaircutFileNameInJson, Failures) {
    TempDir dir;
    const std::string good = dir.write("good.json", "// list\n{\"a\": \"haircuts/x.ply\", \"n\": 3, \"o\": {}}");
    const std::string bad = dir.write("bad.json", "{ not json");
    const std::string array = dir.write("array.json", "[1, 2]");
    EXPECT_EQ(tryFindHaircutFileNameInJson("n", good), "3");
    EXPECT_CHECK_FAILURE(tryFindHaircutFileNameInJson("absent", good), "!haircutComputedCloudFilename.empty()");
    EXPECT_CHECK_FAILURE(tryFindHaircutFileNameInJson("o", good), "!haircutComputedCloudFilename.empty()");
    EXPECT_CHECK_FAILURE(tryFindHaircutFileNameInJson("a", array), "!haircutComputedCloudFilename.empty()");
    EXPECT_CHECK_FAILURE(tryFindHaircutFileNameInJson("name", bad), "isParsingSuccessful name");
    EXPECT_CHECK_FAILURE(tryFindHaircutFileNameInJson("a", dir.file("none.json")),
                         "fin.is_open() " + dir.file("none.json"));
}

// A haircut resource and an avatar folder holding its fitted point cloud.
class HaircutReaders : public ::testing::Test {
protected:
    void SetUp() override {
        mesh = avatar_fixtures::cap(2, 0.11f, 0.02f);
        avatar_fixtures::putHaircut(store, "brolt/short", mesh);
        fitted = mesh.vertices;
        for (P3& v : fitted) v *= 1.1f;
        SimpleMesh cloud{fitted, {}};
        folder.write("haircuts/cloud_short.ply", avatar_fixtures::plyBytes(cloud, nullptr, nullptr));
        saveHaircutsList({"brolt\\short"}, {"haircuts/cloud_short.ply"}, folder.path());
    }

    testing_support::TempResourceFolder store{false};
    TempDir folder;
    SimpleMesh mesh;
    std::vector<P3> fitted;
};

TEST_F(HaircutReaders, FromDiskTakesVerticesFromTheFolderAndTheRestFromResources) {
    std::vector<P3> vertices;
    avatar_fixtures::Faces faces;
    avatar_fixtures::UvMapping uv;
    cv::Mat texture;
    ASSERT_TRUE(getHaircutFromDisk("brolt\\short", folder.path(), &vertices, &faces, &uv, &texture));
    EXPECT_EQ(vertices, fitted);
    EXPECT_EQ(faces, mesh.faces);
    EXPECT_EQ(uv.size(), mesh.faces.size());
    EXPECT_EQ(cv::norm(texture, avatar_fixtures::haircutTexture(), cv::NORM_INF), 0.0);
}

TEST_F(HaircutReaders, FromDiskFailures) {
    std::vector<P3> vertices;
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\short", folder.file("none"), &vertices, nullptr, nullptr, nullptr),
                         "doesDirectoryExist(pathToModel)");
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\long", folder.path(), &vertices, nullptr, nullptr, nullptr),
                         "!haircutComputedCloudFilename.empty()");
    // A listed file that does not load fails rather than serving no vertices.
    folder.write("haircuts/cloud_broken.ply", "ply\nbroken");
    saveHaircutsList({"brolt\\short", "brolt\\broken", "brolt\\escape", "brolt\\..\\up"},
                     {"haircuts/cloud_short.ply", "haircuts/cloud_broken.ply", "../../cloud_short.ply",
                      "haircuts/cloud_short.ply"},
                     folder.path());
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\broken", folder.path(), &vertices, nullptr, nullptr, nullptr),
                         "haircut file gives no vertices");
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\escape", folder.path(), &vertices, nullptr, nullptr, nullptr),
                         "name leaves its folder");
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\..\\up", folder.path(), &vertices, nullptr, nullptr, nullptr),
                         "name leaves its folder");
    // The resource mesh is read even when only vertices are wanted.
    saveHaircutsList({"brolt\\gone"}, {"haircuts/cloud_short.ply"}, folder.path());
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\gone", folder.path(), &vertices, nullptr, nullptr, nullptr),
                         "resource->good()");
    // Resource faces must name vertices of the folder's file.
    SimpleMesh small{{P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}, {{0, 1, 2}}};
    folder.write("haircuts/cloud_small.ply", avatar_fixtures::plyBytes(small, nullptr, nullptr));
    saveHaircutsList({"brolt\\short"}, {"haircuts/cloud_small.ply"}, folder.path());
    avatar_fixtures::Faces faces;
    EXPECT_CHECK_FAILURE(getHaircutFromDisk("brolt\\short", folder.path(), &vertices, &faces, nullptr, nullptr),
                         "faces past its vertices");
    EXPECT_TRUE(faces.empty());
}

TEST_F(HaircutReaders, FromMemory) {
    std::map<std::string, korvilan::PlenmorModel> models;
    models["brolt\\short"].vertices = fitted;  // a point cloud kept in memory
    korvilan::PlenmorModel& full = models["brolt\\full"];
    full.vertices = {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)};
    full.faces = {{0, 1, 2}};
    full.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}};
    full.texture = cv::Mat(2, 2, CV_8UC3, cv::Scalar(100, 100, 100));
    std::vector<P3> vertices = {P3(7, 7, 7)};
    avatar_fixtures::Faces faces;
    avatar_fixtures::UvMapping uv;
    cv::Mat texture;

    EXPECT_FALSE(getHaircut("brolt\\other", models, &vertices, &faces, &uv, &texture));
    EXPECT_EQ(vertices, std::vector<P3>{P3(7, 7, 7)});

    ASSERT_TRUE(getHaircut("brolt\\short", models, &vertices, &faces, &uv, &texture));
    EXPECT_EQ(vertices, fitted);
    EXPECT_EQ(faces, mesh.faces);  // from the resource
    EXPECT_EQ(cv::norm(texture, avatar_fixtures::haircutTexture(), cv::NORM_INF), 0.0);
    EXPECT_TRUE(models["brolt\\short"].faces.empty());

    ASSERT_TRUE(getHaircut("brolt\\full", models, nullptr, &faces, &uv, &texture));  // no resource exists
    EXPECT_EQ(faces, full.faces);
    EXPECT_EQ(texture.data, full.texture.data);

    // Recolouring twice gives one result and leaves the map's pixels alone.
    const cv::Scalar colour(120, 80, 60);
    cv::Mat first, second;
    ASSERT_TRUE(getHaircut("brolt\\full", models, nullptr, nullptr, nullptr, &first, &colour));
    ASSERT_TRUE(getHaircut("brolt\\full", models, nullptr, nullptr, nullptr, &second, &colour));
    EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0);
    EXPECT_EQ(first.at<cv::Vec3b>(0, 0), cv::Vec3b(120, 80, 60));
    EXPECT_EQ(full.texture.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));

    models["brolt\\empty"];
    EXPECT_CHECK_FAILURE(getHaircut("brolt\\empty", models, &vertices, nullptr, nullptr, nullptr),
                         "!haircut.vertices.empty()");
    models["brolt\\nores"].vertices = fitted;
    EXPECT_CHECK_FAILURE(getHaircut("brolt\\nores", models, nullptr, &faces, nullptr, nullptr), "resource->good()");
    // Resource faces must name vertices of the entry.
    models["brolt\\short"].vertices.resize(3);
    EXPECT_CHECK_FAILURE(getHaircut("brolt\\short", models, nullptr, &faces, nullptr, nullptr), "faces past its vertices");
}

TEST(RecolorHaircut, SqueezesAroundTheTarget) {
    // Mean 100 in every channel: no shift, only the squeeze.
    const uchar values[8] = {100, 50, 200, 0, 255, 65, 65, 65};
    const uchar expected[8] = {100, 55, 194, 9, 246, 68, 68, 68};
    for (int channels : {1, 3, 4}) {
        cv::Mat texture(1, 8, CV_8UC(channels));
        for (int x = 0; x < 8; ++x) {
            for (int c = 0; c < channels; ++c) texture.ptr<uchar>(0)[x * channels + c] = c == 3 ? 17 : values[x];
        }
        recolorHaircut(texture, cv::Scalar(100, 100, 100, 0));
        for (int x = 0; x < 8; ++x) {
            for (int c = 0; c < channels; ++c) {
                EXPECT_EQ(int(texture.ptr<uchar>(0)[x * channels + c]), c == 3 ? 17 : int(expected[x]))
                    << channels << " channels, pixel " << x << ", channel " << c;
            }
        }
    }
}

TEST(RecolorHaircut, ShiftsTheMeanToTheTarget) {
    cv::Mat texture(8, 8, CV_8UC3);
    cv::randu(texture, 60, 140);
    recolorHaircut(texture, cv::Scalar(30, 128, 220));
    const cv::Scalar mean = cv::mean(texture);
    EXPECT_NEAR(mean[0], 30, 3);
    EXPECT_NEAR(mean[1], 128, 3);
    EXPECT_NEAR(mean[2], 220, 3);
}

TEST(RecolorHaircut, RefusesBadInput) {
    cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(1000));
    EXPECT_CHECK_FAILURE(recolorHaircut(deep, cv::Scalar(1, 2, 3)),
                         "texture.type() == (((0) & ((1 << 3) - 1)) + (((dim)-1) << 3))");
    for (const double target : {265.0, -10.0, 256.0, -0.5, std::nan("")}) {
        cv::Mat texture(2, 2, CV_8UC3, cv::Scalar(50, 60, 70));
        EXPECT_CHECK_FAILURE(recolorHaircut(texture, cv::Scalar(100, target, 100)), "outside 0..255");
        EXPECT_EQ(texture.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 60, 70)) << target;
    }
    cv::Mat oneChannel(2, 2, CV_8UC1, cv::Scalar(9));
    recolorHaircut(oneChannel, cv::Scalar(100, 300, 300));  // unused channels are not checked
    EXPECT_EQ(int(oneChannel.at<uchar>(0, 0)), 100);
    testing_support::LogCapture log;
    cv::Mat empty;
    recolorHaircut(empty, cv::Scalar(1, 2, 3));
    EXPECT_TRUE(log.contains("Empty texture!")) << log.text();
}

}  // namespace
