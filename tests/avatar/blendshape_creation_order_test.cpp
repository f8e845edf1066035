// The blendshapes of a set are made in parallel: neither the numbers nor the failure reported
// may depend on how many threads there are.
#include "avatar/blendshapes/blendshape_creation.h"

#include "blendshape_test_meshes.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstring>

namespace {

using blendshape_test_meshes::Points;
using blendshape_test_meshes::TemplateMesh;
using P3 = cv::Point3_<float>;

class ThreadCount {
public:
    explicit ThreadCount(int n) : saved_(cv::getNumThreads()) { cv::setNumThreads(n); }
    ~ThreadCount() { cv::setNumThreads(saved_); }

private:
    int saved_;
};

bool sameBits(const Points& a, const Points& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(P3)) == 0;
}

// Every route of the 51-shape set (right sides, meshes with and without data, eye blinks)
// on an avatar that is no similarity of the template.
TEST(CreateBlendshapesInParallel, OneThreadAndSeveralGiveTheSameSet) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate();
    testing_support::TempResourceFolder store(false);
    blendshape_fixtures::writeBlendshapeSet(mesh, blendshape_test_meshes::storeWriter(store, "blendshapes/set"));
    Points avatar;
    for (const P3& p : mesh.vertices) {
        avatar.push_back(P3(p.x * 1.1f + 0.01f * std::sin(40.0f * p.y), p.y, p.z * 0.9f + 0.02f));
    }
    std::vector<std::string> names[2];
    std::vector<Points> deltas[2];
    for (const int threads : {1, 6}) {
        const ThreadCount count(threads);
        const int k = threads == 1 ? 0 : 1;
        createBlendshapes(avatar, mesh.vertices, "blendshapes/set", names[k], deltas[k]);
    }
    ASSERT_EQ(deltas[0].size(), 51u);
    EXPECT_EQ(names[0], names[1]);
    ASSERT_EQ(deltas[1].size(), deltas[0].size());
    for (size_t i = 0; i < deltas[0].size(); ++i) EXPECT_TRUE(sameBits(deltas[0][i], deltas[1][i])) << names[0][i];
}

// Of several broken blendshapes the first in the list is the one reported, as in list order.
TEST(CreateBlendshapesInParallel, FirstBrokenBlendshapeOfTheListIsReported) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    const std::string whole = blendshape_fixtures::plyBytes(mesh.vertices, mesh.faces);
    const std::string smaller =
        blendshape_fixtures::plyBytes(Points(mesh.vertices.begin(), mesh.vertices.end() - 1), {{0, 1, 2}});
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;  // beside "list.txt": "a b c d"
        const char* message;
    };
    const Case cases[] = {
        {"missing before too small", {{"a.ply", whole}, {"c.ply", smaller}, {"d.ply", whole}}, "set/blendshapes/b.ply"},
        {"too small before missing", {{"a.ply", whole}, {"b.ply", smaller}, {"d.ply", whole}},
         "deltaVertices[blendshapeIndex].size() == templateVertices.size()"},
        {"first of all missing", {{"b.ply", smaller}, {"c.ply", whole}}, "set/blendshapes/a.ply"},
        // Read without fault, failing only when carried: still before the later missing one.
        {"truncated data before missing", {{"a.ply", whole}, {"a.bin", "\x01\x02"}, {"b.ply", whole}, {"d.ply", whole}},
         "Deformation data is empty"},
    };
    const ThreadCount count(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempResourceFolder store(false);
        store.put("set/list.txt", "a\nb\nc\nd\n");
        for (const auto& [name, bytes] : c.entries) store.put("set/blendshapes/" + name, bytes);
        std::vector<std::string> names;
        std::vector<Points> deltas;
        EXPECT_CHECK_FAILURE(createBlendshapes(mesh.vertices, mesh.vertices, "set", names, deltas), c.message);
    }
}

}  // namespace
