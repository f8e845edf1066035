/*
 * Tests the grouping of mesh faces into connected clusters by repeated merging of neighbours, down
 * to a requested count. The result is a cluster number per face, and the call also fills the
 * mesh's neighbour table, which the connectivity helper then reads. Cancelling is driven through a
 * global flag, which has to be cleared again before a later call can run.
 */
#include "core/mesh/mesh.h"

#include "core/cancel_on_log.h"
#include "core/grid_fixtures.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

using korvilan::Mesh;

using FacesClusterization = testing_support::CancelFlagTest;

namespace {

// Every cluster is a connected set of faces.
bool clustersConnected(const Mesh& m, const std::vector<size_t>& cluster, size_t count) {
    for (size_t c = 0; c < count; ++c) {
        std::vector<size_t> members;
        for (size_t f = 0; f < cluster.size(); ++f) {
            if (cluster[f] == c) members.push_back(f);
        }
        // An unused cluster number counts as a failure, so a true result also means that the
        // numbers 0 to count - 1 are in use.
        if (members.empty()) return false;
        std::set<size_t> seen = {members[0]};
        std::deque<size_t> q = {members[0]};
        while (!q.empty()) {
            const size_t f = q.front();
            q.pop_front();
            for (size_t g : m.neighboringFaces[f]) {
                if (cluster[g] == c && seen.insert(g).second) q.push_back(g);
            }
        }
        // The walk started at one member and stayed inside the cluster, so reaching fewer faces
        // than it has means it is split.
        if (seen.size() != members.size()) return false;
    }
    return true;
}

}  // namespace

TEST_F(FacesClusterization, GridClustersCoverEveryFaceOnceAndStayBounded) {
    Mesh m = grid_fixtures::grid(16, 16);
    ASSERT_TRUE(m.neighboringFaces.empty());
    std::vector<size_t> cluster;
    m.facesClusterization(cluster, 32);
    ASSERT_EQ(m.neighboringFaces.size(), m.faces.size());
    ASSERT_EQ(cluster.size(), m.faces.size());
    std::vector<size_t> sizes(32, 0);
    for (size_t c : cluster) {
        ASSERT_LT(c, 32u);
        ++sizes[c];
    }
    for (size_t s : sizes) {
        EXPECT_GT(s, 0u);
        // A quarter of the faces is 8 times the mean size for 32 clusters, a loose bound that
        // still catches one cluster swallowing the rest.
        EXPECT_LE(s, m.faces.size() / 4);
    }
    EXPECT_TRUE(clustersConnected(m, cluster, 32));
}

TEST_F(FacesClusterization, LimitsOfTheRequestedCount) {
    Mesh m = grid_fixtures::grid(2, 3);
    // A lone triangle away from the grid.
    const size_t base = m.vertices.size();
    m.vertices.insert(m.vertices.end(), {{10, 10, 0}, {11, 10, 0}, {10, 11, 0}});
    m.faces.push_back({base, base + 1, base + 2});
    std::vector<size_t> cluster;
    m.facesClusterization(cluster, 0);
    std::vector<size_t> expected(m.faces.size(), 0);
    // Even a request for 0 clusters can't join faces without a shared edge, so the grid becomes
    // cluster 0 and the lone triangle, the last face, cluster 1.
    expected.back() = 1;
    EXPECT_EQ(cluster, expected);

    m.facesClusterization(cluster, m.faces.size());
    for (size_t f = 0; f < cluster.size(); ++f) EXPECT_EQ(cluster[f], f);
}

TEST_F(FacesClusterization, EqualDistancesMergeInIndexOrder) {
    // Three triangles in a row with centres one apart: 0-1 and 1-2 tie, so 0 and 1 merge first.
    Mesh m;
    m.vertices = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 3, 0}, {3, 3, 0}, {4.5f, 0, 0}};
    // The centres come to (1, 1), (2, 2) and (3, 1), so both neighbouring pairs are equally far
    // apart.
    m.faces = {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}};
    std::vector<size_t> cluster;
    m.facesClusterization(cluster, 2);
    EXPECT_EQ(cluster, (std::vector<size_t>{0, 0, 1}));
}

TEST_F(FacesClusterization, CancelBeforeAndAfter) {
    Mesh m = grid_fixtures::grid(2, 2);
    std::vector<size_t> cluster = {42};
    die_morvane_die = 1;
    EXPECT_THROW(m.facesClusterization(cluster, 1), CancelException);
    // A cancel seen at the start leaves the output and the neighbour table untouched.
    EXPECT_EQ(cluster, (std::vector<size_t>{42}));
    EXPECT_TRUE(m.neighboringFaces.empty());

    die_morvane_die = 0;
    int savedLevel = FLAGS_minloglevel;
    // At a higher level the message awaited below would not be logged, and the cancel would never
    // come.
    FLAGS_minloglevel = 0;
    {
        testing_support::CancelOnLog cancel("Clusterization mesh...");
        EXPECT_THROW(m.facesClusterization(cluster, 1), CancelException);
    }
    FLAGS_minloglevel = savedLevel;
    // This cancel comes late: the exception is thrown although the finished result, one cluster
    // for the whole grid, is already in the output.
    EXPECT_EQ(cluster, std::vector<size_t>(m.faces.size(), 0));
}
