/*
 * Checks how match records are stored, validated and applied to the avatar's contours. The file
 * format is pinned by building the expected bytes by hand: a four-byte count followed by the raw
 * MatchInfo records. Loading is tested both on good files and on damaged streams, where the
 * caller's list must stay untouched. Index ranges are a separate step, since a loaded record may
 * still name a vertex or face its mesh lacks. The contour test recomputes each replaced vertex
 * independently and compares.
 */
#include "pipeline/animated_face/match_records.h"

#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace {

using testing_support::TempDir;
using testing_support::TempDirTest;
using Points = std::vector<cv::Point3_<float>>;

// The count is a parameter of its own and not taken from the list, so that the malformed cases can
// state a count the records do not match.
std::string bytesOf(int32_t count, const std::vector<MatchInfo>& records) {
    std::string bytes(reinterpret_cast<const char*>(&count), 4);
    bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(MatchInfo));
    return bytes;
}

// Compares memory because float equality would be wrong in both ways here: a NaN differs from
// itself, and -0 equals +0. The size test comes first, and the empty case skips memcmp, whose
// pointers must not be null.
bool sameBits(const std::vector<MatchInfo>& a, const std::vector<MatchInfo>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(MatchInfo)) == 0);
}

class MatchRecords : public TempDirTest {};

TEST_F(MatchRecords, RoundTripBitForBit) {
    const std::string emptyPath = tmp.file("empty.bin");
    saveMatchesInfo(emptyPath, {});
    // An empty list still writes its count, so the file is four zero bytes and not an empty file,
    // which the loader would refuse as too short.
    EXPECT_EQ(TempDir::read(emptyPath), std::string(4, '\0'));
    // Filled beforehand, so that an empty result proves the loader cleared the list.
    std::vector<MatchInfo> loaded = {{1, 2, 3, 4}};
    loadMatchesInfo(emptyPath, loaded);
    EXPECT_TRUE(loaded.empty());

    const std::vector<MatchInfo> one = {{7, 12, 0.25f, 0.5f}};
    const std::string onePath = tmp.file("one.bin");
    saveMatchesInfo(onePath, one);
    EXPECT_EQ(TempDir::read(onePath), bytesOf(1, one));
    // 4 bytes of count plus one record of 16 bytes.
    EXPECT_EQ(TempDir::read(onePath).size(), 20u);

    // Signalling NaN payloads, negative zero and denormals come back with their bits.
    std::vector<MatchInfo> odd = {{0, 0, -0.0f, std::numeric_limits<float>::denorm_min()}, {INT32_MAX, 5, 0, 0}};
    // All exponent bits are set and the top mantissa bit is clear, which makes the NaN a
    // signalling one with payload 0x123. It is copied in with memcpy, as passing it through a
    // float value could set the quiet bit and change the pattern.
    uint32_t nanBits = 0x7f800123u;
    std::memcpy(&odd[1].baryU, &nanBits, 4);
    const std::string oddPath = tmp.file("odd.bin");
    saveMatchesInfo(oddPath, odd);
    loadMatchesInfo(oddPath, loaded);
    EXPECT_TRUE(sameBits(loaded, odd));

    // A longer list is cut to the file's count.
    loaded.assign(5, MatchInfo{9, 9, 9, 9});
    const std::vector<MatchInfo> three = {{1, 2, 0.1f, 0.2f}, {3, 4, 0.3f, 0.4f}, {5, 6, 0.5f, 0.6f}};
    saveMatchesInfo(tmp.file("three.bin"), three);
    loadMatchesInfo(tmp.file("three.bin"), loaded);
    EXPECT_TRUE(sameBits(loaded, three));
}

TEST(MatchRecordsStream, MalformedContentIsRejectedBeforeSizing) {
    const std::vector<MatchInfo> two = {{1, 2, 0.1f, 0.2f}, {3, 4, 0.3f, 0.4f}};
    // 4 + 2 * 16 = 36 bytes; the damaged rows below are cut from this string or extended from it.
    const std::string good = bytesOf(2, two);
    // The huge count claims 2147483647 * 16 bytes, a product that does not fit in 32 bits. The
    // length comparison has to reject it before any memory is reserved for that many records.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"nothing", "", "too short for their count"},
        {"half a count", good.substr(0, 3), "too short for their count"},
        {"last record cut", good.substr(0, good.size() - 1), "disagrees with the file length"},
        {"a record too many", good + std::string(16, 'x'), "disagrees with the file length"},
        {"a stray byte", good + "x", "disagrees with the file length"},
        {"huge count", bytesOf(INT32_MAX, two), "disagrees with the file length"},
        {"negative count", bytesOf(-1, {}), "negative match record count"},
    };
    for (const auto& c : cases) {
        // Starts with valid records, so a loader that cleared or resized the list before its
        // checks would be noticed.
        std::vector<MatchInfo> records = two;
        std::istringstream in(c.bytes);
        EXPECT_CHECK_FAILURE(loadMatchesInfo(in, records), c.message);
        EXPECT_TRUE(sameBits(records, two)) << c.name;  // left as it was
    }
    EXPECT_CHECK_FAILURE({
        std::vector<MatchInfo> records;
        loadMatchesInfo(std::string("/nonexistent/matches.bin"), records);
    }, "cannot open the match records");
}

TEST(MatchRecordsRanges, EveryIndexMustLieInsideItsMesh) {
    const struct {
        MatchInfo record;
        const char* message;  // "" for a valid record
    } cases[] = {
        {{0, 0, 0, 0}, ""},
        {{9, 4, 0.5f, 0.5f}, ""},
        {{10, 0, 0, 0}, "names vertex 10 of 10"},
        {{-1, 0, 0, 0}, "names vertex -1"},
        {{0, 5, 0, 0}, "names face 5 of 5"},
        {{0, INT32_MIN, 0, 0}, "names face -2147483648"},
    };
    for (const auto& c : cases) {
        // A valid record goes first, so the bad one has index 1 and the message must name the
        // right position.
        const std::vector<MatchInfo> records = {{1, 1, 0, 0}, c.record};
        // An empty message marks a row that must pass. The limits are exclusive: with 10 vertices
        // and 5 faces, vertex 9 and face 4 are the last ones accepted.
        if (*c.message) {
            EXPECT_CHECK_FAILURE(checkMatchesInfo(records, 10, 5), std::string("match record 1 ") + c.message);
        } else {
            EXPECT_NO_THROW(checkMatchesInfo(records, 10, 5));
        }
    }
}

// The fixed seed gives the same points on every run with a given standard library, and different
// seeds give unrelated shapes, so the arc lengths of two meshes really differ.
Points randomVertices(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    Points vertices(count);
    for (auto& v : vertices) v = {coordinate(random), coordinate(random), coordinate(random)};
    return vertices;
}

TEST(AvatarContours, TableAndReplacement) {
    // Old content of another shape; the table must replace it, not append to it.
    std::vector<std::vector<size_t>> contours = {{1}, {2, 3}};
    initializeAvatarContours(contours);
    ASSERT_EQ(contours.size(), 11u);
    for (const auto& contour : contours) EXPECT_EQ(contour.size(), 7u);
    EXPECT_EQ(contours[0][0], 2404u);
    EXPECT_EQ(contours[0][1], 2405u);
    EXPECT_EQ(contours[5][6], 3390u);
    EXPECT_EQ(contours[10][0], 709u);

    const Points reference = randomVertices(3450, 1);
    Points moved = randomVertices(3450, 2);
    const Points before = moved;
    refindAlongContoursForAvatar(reference, moved);
    size_t changed = 0;
    for (size_t v = 0; v < moved.size(); ++v) changed += moved[v] != before[v];
    // Each of the 11 contours has 7 vertices with fixed ends, leaving 5 to move. The total of 55
    // also shows that no inner vertex is shared between contours.
    EXPECT_EQ(changed, 11u * 5u);  // only the inner vertices move
    for (const auto& contour : contours) {
        EXPECT_EQ(moved[contour.front()], before[contour.front()]);
        EXPECT_EQ(moved[contour.back()], before[contour.back()]);
        // Each inner vertex lies where the reference's relative arc length puts it.
        const auto lengths = [&](const Points& p) {
            // Running distance along the contour, divided by the total, so the list goes from 0 to
            // 1 and contours of different size can be compared.
            std::vector<double> s = {0};
            for (size_t i = 1; i < contour.size(); ++i) s.push_back(s.back() + cv::norm(p[contour[i]] - p[contour[i - 1]]));
            for (double& x : s) x /= s.back();
            return s;
        };
        // Measured on the positions before the call, because those form the line along which the
        // inner vertices are re-placed.
        const std::vector<double> wanted = lengths(reference), got = lengths(before);
        for (size_t i = 1; i + 1 < contour.size(); ++i) {
            // Finds the segment that holds the wanted share. With wanted 0.3 and got 0, 0.2, 0.6,
            // the search stops at j = 1, t is 0.1 / 0.4 = 0.25, and the point lies a quarter of
            // the way from vertex 1 to vertex 2. The search ends because inner shares lie below
            // the final 1.
            size_t j = 0;
            while (!(got[j] <= wanted[i] && wanted[i] < got[j + 1])) ++j;
            const double t = (wanted[i] - got[j]) / (got[j + 1] - got[j]);
            const cv::Point3d expected = cv::Point3d(before[contour[j]]) * (1 - t) + cv::Point3d(before[contour[j + 1]]) * t;
            EXPECT_LT(cv::norm(cv::Point3d(moved[contour[i]]) - expected), 1e-5);
        }
    }
    // One vertex fewer than the size accepted above, so the limit itself is tested.
    Points small = randomVertices(3449, 3);
    EXPECT_CHECK_FAILURE(refindAlongContoursForAvatar(small, small), "too small for the avatar contours");
    EXPECT_CHECK_FAILURE(refindAlongContoursForAvatar(reference, small), "Check failed");
}

}  // namespace
