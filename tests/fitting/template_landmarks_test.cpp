/*
 * Checks how 68 facial landmarks are read off a template mesh and how landmark lists are cleaned
 * and stored as JSON. The evaluators place each landmark by a face and three corner weights, so
 * the tests feed them a synthetic mesh from which `decode` recovers both from the position alone.
 * Their fourth argument, when false, blanks certain landmarks, and the fifth picks the face
 * numbering: false for the one of 7748 faces, true for the one of 24479.
 */
#include "fitting/landmarks/template_landmarks.h"

#include "core/mesh/model_file_services.h"
#include "fitting_fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <json/reader.h>
#include <json/writer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

const float kNan = std::numeric_limits<float>::quiet_NaN();

// `faceCount` faces of their own corners, face f at (f + 1) times the unit axes: a landmark on
// face f reads (f + 1) (w0, w1, w2), so the coordinate sum gives the face and the coordinates
// the weights.
korvilan::Mesh revealingMesh(size_t faceCount) {
    // No two faces share a vertex, so a change to one face cannot disturb a landmark on another.
    korvilan::Mesh m;
    for (size_t f = 0; f < faceCount; ++f) {
        const float s = float(f + 1);
        m.vertices.insert(m.vertices.end(), {P3(s, 0, 0), P3(0, s, 0), P3(0, 0, s)});
        m.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    return m;
}

struct Row {
    size_t face;
    cv::Vec3f weights;
};

// Inverts `revealingMesh`: (1, 1.5, 2.5) sums to 5, hence face 4 with weights (0.2, 0.3, 0.5).
// Rounding absorbs the small error in the weights' sum, at most 2e-6 * 24479 or about 0.05. Absent
// and all-zero points must be filtered out first, since a zero sum would divide by zero and wrap
// the face index.
Row decode(const P3& p) {
    const double f = std::round(double(p.x) + p.y + p.z);
    return {size_t(f) - 1, cv::Vec3f(float(p.x / f), float(p.y / f), float(p.z / f))};
}

// The exact zeros in y and z are part of the test: a blanked landmark also has NaN in x but keeps
// its other coordinates.
bool absent(const P3& p) { return std::isnan(p.x) && p.y == 0 && p.z == 0; }

using Evaluate = void (*)(const std::vector<P3>&, const Faces&, std::vector<P3>&, bool, bool);
// The pointer type also selects the overload, as `mesh2landmarks` has a second form that takes a
// file path.
const Evaluate older = mesh2landmarks, current = mesh2landmarks_new;

// The tables as the numbering sees them: both numberings give the same weights, present rows
// sum to 1, mirror points of the older table share their weights with the last two swapped;
// rows spot-checked
// against the table, absent rows (NaN, 0, 0) below their sentinel.
TEST(TemplateLandmarks, TablesHoldTheirFacesAndWeights) {
    // The mesh is as large as the larger numbering needs, so it serves both. The price is that
    // absence shows as NaN in `b` alone, which is why the loop asks `b` and skips the row before
    // decoding `a`.
    const korvilan::Mesh dense = revealingMesh(24479);
    const std::pair<int, int> mirrors[] = {{17, 26}, {18, 25}, {19, 24}, {20, 23}, {21, 22}, {31, 35}, {32, 34},
                                           {36, 45}, {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}, {48, 54},
                                           {49, 53}, {50, 52}, {55, 59}, {56, 58}, {61, 63}, {65, 67}};
    for (const Evaluate evaluate : {older, current}) {
        std::vector<P3> a, b;
        evaluate(dense.vertices, dense.faces, a, true, false);
        evaluate(dense.vertices, dense.faces, b, true, true);
        ASSERT_EQ(a.size(), 68u);
        ASSERT_EQ(b.size(), 68u);
        for (size_t i = 0; i < 68; ++i) {
            if (absent(b[i])) {
                EXPECT_TRUE((i <= 16 && i != 8) || (evaluate == older && (i == 60 || i == 64))) << i;
                EXPECT_EQ(a[i], P3(0, 0, 0)) << i;  // sentinel 7748 < 24479 faces: zero weights
                continue;
            }
            const Row ra = decode(a[i]), rb = decode(b[i]);
            EXPECT_LT(ra.face, 7748u) << i;
            EXPECT_LT(rb.face, 24479u) << i;
            // The two numberings name faces differently, so each face is checked against its own
            // range and the weights against each other.
            EXPECT_LT(cv::norm(ra.weights - rb.weights), 1e-6) << i;
            EXPECT_NEAR(ra.weights[0] + ra.weights[1] + ra.weights[2], 1.0, 2e-6) << i;
        }
        for (const auto& [l, r] : mirrors) {
            if (evaluate == current) break;  // its new nose and inner-lip rows are not mirrored
            // Mirroring a triangle reverses its winding, so when the first corners correspond the
            // other two trade places: (0.2, 0.3, 0.5) on one side matches (0.2, 0.5, 0.3) on the
            // other.
            const cv::Vec3f wl = decode(a[size_t(l)]).weights, wr = decode(a[size_t(r)]).weights;
            EXPECT_NEAR(wl[0], wr[0], 1e-6) << l;
            EXPECT_NEAR(wl[1], wr[2], 1e-6) << l;
            EXPECT_NEAR(wl[2], wr[1], 1e-6) << l;
        }
    }
    // From here `a` and `b` stand for the two evaluators, the older with the smaller numbering and
    // the current with the larger, no longer for two numberings of one evaluator.
    std::vector<P3> a, b;
    mesh2landmarks(dense.vertices, dense.faces, a, true, false);
    mesh2landmarks_new(dense.vertices, dense.faces, b, true, true);
    EXPECT_EQ(decode(a[8]).face, 4455u);
    EXPECT_NEAR(decode(a[8]).weights[1], 0.00577037f, 1e-7);
    // A negative weight is legal, so the weights cannot be assumed to lie between 0 and 1.
    EXPECT_NEAR(decode(a[39]).weights[2], -0.00723318f, 1e-7);  // just outside its face
    EXPECT_EQ(decode(a[66]).face, 1470u);
    EXPECT_EQ(decode(b[66]).face, 7630u);
    EXPECT_NEAR(decode(b[66]).weights[1], 0.835286f, 1e-6);
    // Exact comparison works because weights of 0 and 1 pass through the scaling and the division
    // without rounding.
    EXPECT_EQ(decode(b[31]).weights, cv::Vec3f(0, 0, 1));  // the nose base on a vertex
    EXPECT_EQ(decode(b[60]).face, 14259u);
}

TEST(TemplateLandmarks, SmallMeshesBlankedRowsAndBrokenFaces) {
    std::vector<P3> out;
    // An empty mesh puts each table row past the last face, which counts as absent and not as an
    // error.
    mesh2landmarks_new({}, {}, out, true, true);
    ASSERT_EQ(out.size(), 68u);
    for (const P3& p : out) EXPECT_TRUE(absent(p));

    // At most 7748 faces: numbering A finds all of its faces, and the absent rows are past them.
    const korvilan::Mesh small = revealingMesh(7748);
    mesh2landmarks(small.vertices, small.faces, out, true, false);
    for (size_t i = 17; i < 68; ++i) EXPECT_EQ(absent(out[i]), i == 60 || i == 64) << i;
    EXPECT_TRUE(absent(out[0]) && absent(out[60]) && absent(out[64]));
    EXPECT_FALSE(std::isnan(out[30].x));

    struct Case {
        Evaluate evaluate;
        std::vector<int> blanked;
    };
    // Landmarks 60 and 64 are in this list although they are absent anyway; their y and z are zero
    // in both runs, so the comparison below still holds.
    const std::vector<int> olderBlanked = {8, 17, 26, 31, 32, 33, 34, 35, 60, 61, 62, 63, 64, 65, 66, 67};
    for (const Case& c : {Case{older, olderBlanked}, Case{current, {8, 17, 26}}}) {
        std::vector<P3> kept, blanked;
        c.evaluate(small.vertices, small.faces, kept, true, false);
        c.evaluate(small.vertices, small.faces, blanked, false, false);
        for (int i = 0; i < 68; ++i) {
            const bool isBlanked = std::find(c.blanked.begin(), c.blanked.end(), i) != c.blanked.end();
            if (isBlanked) {
                // Blanking sets x to NaN and leaves y and z as computed, so a reader must test x
                // to see that a landmark is missing.
                EXPECT_TRUE(std::isnan(blanked[size_t(i)].x)) << i;
                EXPECT_EQ(blanked[size_t(i)].y, kept[size_t(i)].y) << i;
                EXPECT_EQ(blanked[size_t(i)].z, kept[size_t(i)].z) << i;
            } else if (!std::isnan(kept[size_t(i)].x)) {
                // Landmarks absent to begin with are passed over, because NaN never compares equal
                // to itself.
                EXPECT_EQ(blanked[size_t(i)], kept[size_t(i)]) << i;
            }
        }
    }

    korvilan::Mesh broken = revealingMesh(7748);
    // Face 4455 carries landmark 8 in this numbering, so spoiling it must stop the evaluation:
    // first with two corners, then with a third index equal to the vertex count, one past the
    // last.
    broken.faces[4455] = {0, 1};
    EXPECT_CHECK_FAILURE(mesh2landmarks(broken.vertices, broken.faces, out, true, false),
                         "Landmark 8 lies on face 4455");
    broken.faces[4455] = {0, 1, broken.vertices.size()};
    EXPECT_CHECK_FAILURE(mesh2landmarks(broken.vertices, broken.faces, out, true, false),
                         "Landmark 8 lies on face 4455");
}

TEST(TemplateLandmarks, FileOverloadReadsTheModel) {
    const korvilan::Mesh mesh = revealingMesh(7748);
    testing_support::TempDir dir;
    const std::string path = dir.file("template.ply");
    morvane::saveModel(path, &mesh.vertices, nullptr, &mesh.faces, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    std::vector<P3> fromFile, fromArrays;
    mesh2landmarks(path, fromFile, false, false);
    // The exact comparison below requires that floats survive the trip through the binary file
    // unrounded.
    mesh2landmarks(mesh.vertices, mesh.faces, fromArrays, false, false);
    ASSERT_EQ(fromFile.size(), 68u);
    for (size_t i = 0; i < 68; ++i) {
        if (std::isnan(fromArrays[i].x)) {
            EXPECT_TRUE(std::isnan(fromFile[i].x)) << i;
        } else {
            EXPECT_EQ(fromFile[i], fromArrays[i]) << i;
        }
    }
    // A missing file is treated like an empty mesh: the old contents of `fromFile` give way to 68
    // absent landmarks.
    mesh2landmarks(dir.file("missing.ply"), fromFile, true, false);
    ASSERT_EQ(fromFile.size(), 68u);
    for (const P3& p : fromFile) EXPECT_TRUE(absent(p));
}

TEST(LandmarkLists, CleanKeepsCompletePairsInOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    // Pairs 1, 2 and 3 are lost to a NaN in the 3D x, the 2D y and the 3D z. One NaN on either
    // side drops both halves, which keeps the lists aligned. Infinity is not NaN, so pair 4 stays.
    std::vector<cv::Point2f> l2 = {{1, 1}, {2, 2}, {3, kNan}, {4, 4}, {inf, 5}};
    std::vector<P3> l3 = {{1, 0, 0}, {kNan, 0, 0}, {3, 0, 0}, {4, 0, kNan}, {5, 0, 0}};
    cleanLandmarks(l2, l3);
    EXPECT_EQ(l2, (std::vector<cv::Point2f>{{1, 1}, {inf, 5}}));
    EXPECT_EQ(l3, (std::vector<P3>{{1, 0, 0}, {5, 0, 0}}));
    std::vector<cv::Point2f> none2;
    std::vector<P3> none3;
    cleanLandmarks(none2, none3);
    EXPECT_TRUE(none2.empty() && none3.empty());
    std::vector<cv::Point2f> one = {{1, 1}};
    EXPECT_CHECK_FAILURE(cleanLandmarks(one, none3), "landmarks2d.size() == landmarks3d.size()");
    // The size check comes before any removal, so the longer list is still whole.
    EXPECT_EQ(one.size(), 1u);
}

// 204 numbers, landmark 8 at entries 24 to 26; a NaN landmark gives three nulls, so the
// written text stays JSON that a strict reader takes.
TEST(LandmarkLists, SaveWritesNullForMissingLandmarks) {
    std::vector<P3> landmarks;
    // Whole numbers and halves of this size are exact in binary, so the stored values can be
    // compared without a tolerance.
    for (int i = 0; i < 68; ++i) landmarks.emplace_back(float(i), 0.5f * float(i), -1.0f);
    // Landmark 3 owns entries 9 to 11. Its y and z are ordinary zeros, yet they too become null: a
    // NaN in x voids the whole landmark.
    landmarks[3] = P3(kNan, 0, 0);
    Json::Value root;
    root["other"] = 7;
    // An old value under the key, even one of another type, must give way to the array, while
    // other keys stay.
    root["facial_landmarks_68"] = "stale";
    saveFacialLandmarks(root, landmarks);
    const Json::Value& array = root["facial_landmarks_68"];
    ASSERT_TRUE(array.isArray());
    ASSERT_EQ(array.size(), 204u);
    EXPECT_EQ(array[24].asDouble(), 8.0);
    EXPECT_EQ(array[25].asDouble(), 4.0);
    EXPECT_EQ(array[26].asDouble(), -1.0);
    for (int k = 9; k < 12; ++k) EXPECT_TRUE(array[k].isNull()) << k;
    EXPECT_EQ(root["other"].asInt(), 7);

    Json::StreamWriterBuilder writer;
    const std::string text = Json::writeString(writer, root);
    Json::CharReaderBuilder builder;
    // Strict mode refuses NaN as a number, so a NaN written as such would fail the parse here.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << errors << text;
    EXPECT_TRUE(parsed["facial_landmarks_68"][10].isNull());

    landmarks.pop_back();
    EXPECT_CHECK_FAILURE(saveFacialLandmarks(root, landmarks), "facialLandmarks.size() == 68");
    // The refused call leaves the array of the earlier save in place.
    EXPECT_EQ(root["facial_landmarks_68"].size(), 204u);
}

}  // namespace
