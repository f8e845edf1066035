/*
 * Runs mergeModel on small generated inputs and checks the mesh and texture atlas it returns, then
 * tests copyHeadFaceCoordinates by itself. A merge test fills a capture folder and a resource
 * folder through a MergeFolders object, calls mergeModel on the two paths and inspects the result.
 * Expected values are worked out here by plain, slow means, such as a nearest-vertex scan, a
 * reference recolouring and a naive face search, so they do not lean on the code under test.
 * Failure cases depend on order: a valid set of files is written first, one thing is spoiled next,
 * and the merge runs last.
 */
#include "avatar/merging/model_merging.h"

#include "avatar/merging/head_face_coordinates.h"
#include "foundation/file_system.h"
#include "merging_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <opencv2/imgproc.hpp>

#include <functional>
#include <sys/stat.h>
#include <map>

namespace {

using merging_fixtures::Faces;
using merging_fixtures::kRing;
using merging_fixtures::MergeFolders;
using merging_fixtures::P3;
using merging_fixtures::TexturedMesh;
using merging_fixtures::UvMapping;

// Edges used by one face only (or by more than two).
size_t boundaryEdgeCount(const Faces& faces) {
    // The key is the edge's two vertex indices with the smaller first. Neighbouring faces usually
    // walk a shared edge in opposite directions, so 3-7 and 7-3 must land on the same entry.
    std::map<std::pair<size_t, size_t>, int> uses;
    for (const auto& face : faces) {
        for (size_t c = 0; c < face.size(); ++c) {
            const size_t a = face[c], b = face[(c + 1) % face.size()];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    // A lone triangle gives 3, a closed tetrahedron gives 0. A result of 0 therefore means that
    // every edge joins exactly two faces and the surface has no hole.
    return size_t(std::count_if(uses.begin(), uses.end(), [](const auto& e) { return e.second != 2; }));
}

// The range assertion has to come before the write to `used`, which would otherwise go out of
// bounds. A fatal assertion leaves only this helper, so the calling test still runs its later
// checks.
void expectIndicesInRangeAndEveryVertexUsed(const korvilan::Mesh& mesh) {
    std::vector<bool> used(mesh.vertices.size(), false);
    for (const auto& face : mesh.faces) {
        for (size_t v : face) {
            ASSERT_LT(v, mesh.vertices.size());
            used[v] = true;
        }
    }
    // A vertex that no face names would be a leftover of cutting or joining, for example a removed
    // head ring whose vertices were kept.
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
    EXPECT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
}

// p -> R p + t of the pose, computed here rather than through the library.
P3 apply(const PoseRT& pose, const P3& p) {
    // Rodrigues turns the rotation vector (axis times angle in radians) into a 3 x 3 matrix. The
    // arithmetic stays in double and is rounded to float once, at the end.
    cv::Matx33d R;
    cv::Rodrigues(pose.rvec, R);
    const cv::Vec3d q = R * cv::Vec3d(p.x, p.y, p.z) + cv::Vec3d(pose.tvec);
    return P3(float(q[0]), float(q[1]), float(q[2]));
}

// Linear scan; on a tie the strict comparison keeps the lowest index. With no points it returns
// index 0 and an infinite distance, so a caller must look at the distance before it trusts the
// index.
size_t nearest(const std::vector<P3>& points, const P3& p, double& distance) {
    size_t best = 0;
    distance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < points.size(); ++i) {
        const double d = cv::norm(cv::Point3d(points[i]) - cv::Point3d(p));
        if (d < distance) distance = d, best = i;
    }
    return best;
}

// Every output corner: its face is traced to head, haircut or body by its vertices (moved
// back by the stored body pose), and the atlas colour at the corner's coordinate must be the
// source texture's colour at the pixel that source corner points at.
void expectCornerColoursTraceToSources(const korvilan::Mesh& out, const MergeFolders& f) {
    // The first kRing body vertices form the seam shared with the head. They are left out here
    // because a head face touching the seam would otherwise be taken for a body face.
    const std::vector<P3> bodyOwn(f.body.vertices.begin() + long(kRing), f.body.vertices.end());
    std::vector<P3> original;
    for (const P3& v : out.vertices) original.push_back(apply(f.bodyPose, v));
    const cv::Mat& atlas = out.parametrization.texture;
    size_t checked = 0;
    for (size_t k = 0; k < out.faces.size(); ++k) {
        // One own vertex is enough to claim a face. A body face on the seam has some corners on
        // the shared ring but at least one further down, and a face with neither body nor hair
        // vertices counts as head.
        bool isBody = false, isHair = false;
        for (size_t v : out.faces[k]) {
            double d;
            nearest(bodyOwn, original[v], d);
            isBody = isBody || d < 1e-4;
            nearest(f.haircutCloud, original[v], d);
            isHair = isHair || d < 1e-4;
        }
        const TexturedMesh& source = isBody ? f.body : isHair ? f.haircutTemplate : f.head;
        // Hair positions in the output come from the haircut's vertex cloud, while its pixels and
        // texture come from the template. The index found in one is used in the other, so both
        // must list their vertices in the same order.
        const std::vector<P3>& positions = isHair ? f.haircutCloud : source.vertices;
        for (size_t c = 0; c < out.faces[k].size(); ++c) {
            double d;
            const size_t s = nearest(positions, original[out.faces[k][c]], d);
            ASSERT_LT(d, 1e-4) << "face " << k << " corner " << c << " has no source vertex";
            const cv::Point_<double> uv = out.parametrization.uvMapping[k][c];
            // Coordinates are continuous pixel positions, so flooring gives the pixel that
            // contains them: 5.5 belongs to pixel 5.
            const cv::Point pixel(cvFloor(uv.x), cvFloor(uv.y));
            ASSERT_TRUE(cv::Rect(0, 0, atlas.cols, atlas.rows).contains(pixel)) << uv;
            // Exact equality holds only while the atlas carries the source textures unscaled and
            // the haircut keeps its own colour. The helper does not suit a recoloured or a halved
            // atlas.
            ASSERT_EQ(atlas.at<cv::Vec3b>(pixel), source.texture.at<cv::Vec3b>(source.pixels[s]))
                << "face " << k << " corner " << c << (isBody ? " body" : isHair ? " hair" : " head");
            ++checked;
        }
    }
    // Keeps the test from passing on an output without faces, where the loop above would check
    // nothing.
    EXPECT_GT(checked, 0u);
}

// Pixels of the region that differ from `expected`; the white 2 x 2 cap patch may land in it.
int differingPixels(const cv::Mat& atlas, const cv::Rect& region, const cv::Mat& expected) {
    // The region and `expected` must agree in size and type, or absdiff throws. Folding the three
    // channels into one gray value makes the result a count of pixels rather than of channel
    // values.
    cv::Mat difference;
    cv::absdiff(atlas(region), expected, difference);
    cv::Mat gray;
    cv::cvtColor(difference, gray, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(gray);
}

// Levels 0 to 2 are the whole accepted range; the failure cases further down show that -1 and 3
// are refused.
TEST(MergeModel, JoinsHaircutAndBodyAtEveryCutLevelWithoutABoundary) {
    for (int cutLevel = 0; cutLevel <= 2; ++cutLevel) {
        SCOPED_TRACE(cutLevel);
        MergeFolders f;
        f.writeAll(cutLevel);
        korvilan::Mesh out;
        mergeModel(f.capture.path(), f.resources.path(), out);

        expectIndicesInRangeAndEveryVertexUsed(out);
        EXPECT_EQ(boundaryEdgeCount(out.faces), 0u);
        // Each cut level takes one ring strip off the head: kRing quads, which are 2 * kRing
        // triangles, and kRing vertices. Level 2 thus removes 4 * kRing faces and 2 * kRing
        // vertices.
        const size_t headFaces = f.head.faces.size() - 2 * kRing * size_t(cutLevel);
        // The exact sum also shows that joining adds no faces: the body closes the neck, so there
        // is no cap.
        EXPECT_EQ(out.faces.size(), headFaces + f.haircutTemplate.faces.size() + f.body.faces.size());
        // The last kRing is taken off once at any level, because the body's top ring and the
        // head's lowest remaining ring become the same vertices.
        EXPECT_EQ(out.vertices.size(), f.head.vertices.size() - kRing * size_t(cutLevel) + f.haircutCloud.size() +
                                           f.body.vertices.size() - kRing);
        // Atlas: rows 48 + 20 -> 128, columns 40 + 64 -> 128; head, haircut below, body right.
        const cv::Mat& atlas = out.parametrization.texture;
        ASSERT_EQ(atlas.size(), cv::Size(128, 128));
        // No pixel may differ here, unlike in the tests without a body: with no cap there is no
        // white patch to allow for.
        EXPECT_EQ(differingPixels(atlas, cv::Rect(0, 0, 64, 48), f.head.texture), 0);
        EXPECT_EQ(differingPixels(atlas, cv::Rect(0, 48, 32, 20), f.haircutTemplate.texture), 0);
        EXPECT_EQ(differingPixels(atlas, cv::Rect(64, 0, 40, 30), f.body.texture), 0);
        expectCornerColoursTraceToSources(out, f);
    }
}

TEST(MergeModel, WithoutABodyPosesByTheFixedPoseAndCutsAtThePlane) {
    MergeFolders f;
    // The arguments are haircut id, body id and colour. The empty body id is what selects the
    // merge without a body.
    f.writeClientInfo(f.haircutId, "", "origin");
    f.writeHead();
    f.writeHaircut();
    korvilan::Mesh out;
    mergeModel(f.capture.path(), f.resources.path(), out);

    expectIndicesInRangeAndEveryVertexUsed(out);
    // In the posed output the cut plane is y = 0. The lower bound shows that nothing is left below
    // it, and the upper bound that the cut went through the head rather than beneath it.
    float lowest = std::numeric_limits<float>::infinity();
    for (const P3& v : out.vertices) lowest = std::min(lowest, v.y);
    EXPECT_GT(lowest, -1e-5f);
    EXPECT_LT(lowest, 1e-5f);  // the cut reached the head
    EXPECT_EQ(boundaryEdgeCount(out.faces), 0u);  // capped

    // The haircut lies above the plane: moved by the pose (-0.2, 0, 0), (0, 0.1, 0) only.
    PoseRT pose;
    pose.setRvec(-0.2, 0, 0);
    pose.setTvec(0, 0.1, 0);
    // Each posed haircut vertex must turn up somewhere in the output; searching by position avoids
    // relying on where the merge puts hair in its vertex list.
    for (const P3& v : f.haircutCloud) {
        double d;
        nearest(out.vertices, apply(pose, v), d);
        EXPECT_LT(d, 1e-6);
    }
    // The cap's corners share one coordinate, painted white in a free part of the atlas.
    const cv::Mat& atlas = out.parametrization.texture;
    // The width is the head's 64, as the 32-pixel haircut sits below it and not beside it. The
    // height is 48 + 20 = 68, raised to the next power of two, 128.
    ASSERT_EQ(atlas.size(), cv::Size(64, 128));
    size_t capFaces = 0;
    for (const auto& corners : out.parametrization.uvMapping) {
        // Cap faces are recognised by having no extent in the texture: all three corners carry the
        // same coordinate. Other faces are passed over.
        if (corners[0] != corners[1] || corners[1] != corners[2]) continue;
        ++capFaces;
        EXPECT_EQ(atlas.at<cv::Vec3b>(cv::Point(cvFloor(corners[0].x), cvFloor(corners[0].y))), cv::Vec3b(255, 255, 255));
    }
    // Without this count the test would also pass if no face had been recognised as a cap.
    EXPECT_GT(capFaces, 0u);
}

// A haircut id that the capture does not list must be reported and then ignored, leaving a result
// equal in every compared part to a merge that names no haircut.
TEST(MergeModel, HeadAloneAndAnUnlistedHaircutGiveTheSameMerge) {
    MergeFolders f;
    f.writeHead();
    f.writeHaircut();
    f.writeClientInfo("", "", "");
    korvilan::Mesh alone;
    mergeModel(f.capture.path(), f.resources.path(), alone);
    // The head's texture at the top left of a power-of-two atlas.
    ASSERT_EQ(alone.parametrization.texture.size(), cv::Size(64, 64));
    // Up to 4 pixels may differ because the cap's white 2 x 2 patch can fall inside the head's
    // region.
    EXPECT_LE(differingPixels(alone.parametrization.texture, cv::Rect(0, 0, 64, 48), f.head.texture), 4);
    expectIndicesInRangeAndEveryVertexUsed(alone);

    // A colour is given as well, to show that it has no effect once the haircut is dropped.
    f.writeClientInfo("unlisted", "", "ff0000");
    // The capture starts after the first merge, so the message found below can only come from the
    // second one.
    testing_support::LogCapture log;
    korvilan::Mesh unlisted;
    mergeModel(f.capture.path(), f.resources.path(), unlisted);
    EXPECT_TRUE(log.contains("Wrong resource: " + f.resources.file("haircuts/unlisted"), google::GLOG_ERROR));
    EXPECT_EQ(unlisted.vertices, alone.vertices);
    EXPECT_EQ(unlisted.faces, alone.faces);
    EXPECT_EQ(unlisted.parametrization.uvMapping, alone.parametrization.uvMapping);
    // NORM_INF is the largest difference of any channel value, so 0 means that the two atlases are
    // identical.
    EXPECT_EQ(cv::norm(unlisted.parametrization.texture, alone.parametrization.texture, cv::NORM_INF), 0);
}

// The haircut texture as the merge should recolour it: the shift of its mean under the mask
// to the colour, scaled by the mask, and the colour where the mask is 0.
cv::Mat recolouredReference(const cv::Mat& texture, const cv::Mat& mask, const cv::Vec3d& bgr) {
    // The mean covers only pixels with a non-zero mask; the others take the plain colour later and
    // must not pull the shift.
    cv::Vec3d sum(0, 0, 0);
    int count = 0;
    for (int y = 0; y < texture.rows; ++y) {
        for (int x = 0; x < texture.cols; ++x) {
            if (!mask.at<uchar>(y, x)) continue;
            sum += cv::Vec3d(texture.at<cv::Vec3b>(y, x));
            ++count;
        }
    }
    const cv::Vec3d shift = bgr - sum / count;
    cv::Mat out(texture.size(), CV_8UC3);
    for (int y = 0; y < texture.rows; ++y) {
        for (int x = 0; x < texture.cols; ++x) {
            const int m = mask.at<uchar>(y, x);
            for (int c = 0; c < 3; ++c) {
                // Example for one channel with mean 80 and target 200, so the shift is 120. A
                // pixel of 100 becomes 220 at mask 255 and 100 + 120 * 51 / 255 = 124 at mask 51.
                // At mask 0 it becomes 200 whatever it was.
                const double value = m ? texture.at<cv::Vec3b>(y, x)[c] + shift[c] * m / 255 : bgr[c];
                // saturate_cast rounds to nearest and clamps to 0..255, which matters where the
                // shift pushes a bright or dark pixel past the range.
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(value);
            }
        }
    }
    return out;
}

TEST(MergeModel, RecoloursTheHaircutUnlessOriginOrNoColour) {
    // `recoloured` chooses the reference: the haircut's own texture or recolouredReference. Of the
    // texts that are no colour, "zz8000" has the right length but wrong digits, and "ff80" has
    // valid digits but is too short.
    struct Case {
        const char* colour;
        bool recoloured;
    };
    // The text is a web colour, red first; textures are blue first. A text that is no
    // colour leaves the texture as it is.
    const Case cases[] = {{"origin", false}, {"ORIGIN", false}, {"", false},      {"FF8000", true},
                          {"3a7fc2", true},  {"zz8000", false}, {"ff80", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        MergeFolders f;
        f.writeAll(0, c.colour);
        korvilan::Mesh out;
        mergeModel(f.capture.path(), f.resources.path(), out);
        // This shares pixels with the fixture's texture. That is harmless, since the branch below
        // assigns a new matrix instead of writing into this one.
        cv::Mat expected = f.haircutTemplate.texture;
        if (c.recoloured) {
            const std::string hex = c.colour;
            // The text is read from its end to get blue, green, red: "FF8000" gives (0, 128, 255).
            const cv::Vec3d bgr(std::stoi(hex.substr(4, 2), nullptr, 16), std::stoi(hex.substr(2, 2), nullptr, 16),
                                std::stoi(hex.substr(0, 2), nullptr, 16));
            expected = recolouredReference(f.haircutTemplate.texture, f.mask, bgr);
        }
        cv::Mat difference;
        cv::absdiff(out.parametrization.texture(cv::Rect(0, 48, 32, 20)), expected, difference);
        double largest;
        // minMaxLoc wants a single channel, so reshape(1) lays the three channels side by side
        // without copying. One grey level of difference is allowed for rounding.
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        EXPECT_LE(largest, 1.0);
    }
}

TEST(MergeModel, AtlasPlacementAndTheFinalSizeLimit) {
    {
        // Head 1000 x 1000 over hair 512 x 512, no body: 2048 rows, 1024 columns.
        MergeFolders f;
        f.head = merging_fixtures::headTube(8, 1000, 1000);
        f.setHaircut(merging_fixtures::haircutSphere(1, 512, 512));
        f.writeClientInfo(f.haircutId, "", "origin");
        f.writeHead();
        f.writeHaircut();
        korvilan::Mesh out;
        mergeModel(f.capture.path(), f.resources.path(), out);
        // cv::Size takes the width first. The height comes from 1000 + 512 = 1512, raised to 2048.
        ASSERT_EQ(out.parametrization.texture.size(), cv::Size(1024, 2048));
        // The haircut starts at row 1000, directly under the head's own pixels and not at a padded
        // power of two.
        EXPECT_LE(differingPixels(out.parametrization.texture, cv::Rect(0, 1000, 512, 512), f.haircutTemplate.texture), 4);
    }
    {
        // Head 4000 x 16 beside a body 100 x 16: 8192 columns, halved to the 4096 limit
        // with the coordinates, then padded to 16 rows.
        MergeFolders f;
        f.head = merging_fixtures::headTube(8, 4000, 16);
        f.writeClientInfo("", f.bodyId, "");
        f.writeHead();
        f.writeBody(0, 3, 100, 16);
        korvilan::Mesh out;
        mergeModel(f.capture.path(), f.resources.path(), out);
        // 4000 + 100 = 4100 columns need 8192, twice the limit. Halving shrinks both directions,
        // so the 16 rows become 8 before they are padded.
        ASSERT_EQ(out.parametrization.texture.size(), cv::Size(4096, 16));
        int largestBodyPixel = 0;
        for (size_t v = kRing; v < f.body.vertices.size(); ++v) largestBodyPixel = std::max(largestBodyPixel, f.body.pixels[v].x);
        double largestX = 0;
        for (const auto& corners : out.parametrization.uvMapping) {
            for (const auto& uv : corners) largestX = std::max(largestX, uv.x);
        }
        // The body starts at column 4000, a corner points at its pixel's centre (+ 0.5), and the
        // halving applies to the sum. Body pixel 99 would end at (4000 + 99 + 0.5) * 0.5 =
        // 2049.75.
        EXPECT_NEAR(largestX, (4000 + largestBodyPixel + 0.5) * 0.5, 1e-6);
        // countNonZero also needs one channel; reshape(1) widens the rows but keeps their number,
        // so rows 8 to 15 are still the lower half.
        EXPECT_EQ(cv::countNonZero(out.parametrization.texture.reshape(1).rowRange(8, 16)), 0);  // padding
    }
}

TEST(MergeModel, AVertexCloudHeadTakesTheTemplateBentOntoIt) {
    MergeFolders f;
    // With the default pose the output stays in the head's own space and can be compared with the
    // cloud directly.
    f.bodyPose = PoseRT();
    const TexturedMesh templateHead = f.head;
    const size_t cloudCount = templateHead.vertices.size() - kRing - 1;  // all but the top ring and apex
    std::vector<P3> cloud(templateHead.vertices.begin(), templateHead.vertices.begin() + long(cloudCount));
    // The cloud is the template moved as a whole, so the vertices it lacks have a known target
    // too: their template position plus the same offset.
    for (P3& v : cloud) v += P3(0.01f, 0.02f, 0.0f);
    // The empty face list and the null coordinates make this head a bare vertex cloud, which is
    // what sends the merge to the template.
    merging_fixtures::writeMesh(f.capture.file("model.ply"), cloud, {}, nullptr, templateHead.texture, "texture.png");
    f.writeClientInfo("", f.bodyId, "");
    f.writeBody(0);
    const std::string templatePath = f.resources.file("templates/brolt/legacy/template_watertight.ply");
    f.resources.write("templates/brolt/legacy/.keep", "");
    merging_fixtures::writeTexturedMesh(templatePath, templateHead);

    korvilan::Mesh out;
    mergeModel(f.capture.path(), f.resources.path(), out);
    ASSERT_GE(out.vertices.size(), templateHead.vertices.size());
    // Vertices present in the cloud must come through bit for bit and in their order; the transfer
    // may only place the remaining ones.
    for (size_t j = 0; j < cloudCount; ++j) EXPECT_EQ(out.vertices[j], cloud[j]) << j;
    // The rest follows smoothly (the transfer also smooths what it moves freely).
    for (size_t j = cloudCount; j < templateHead.vertices.size(); ++j) {
        EXPECT_LT(cv::norm(out.vertices[j] - (templateHead.vertices[j] + P3(0.01f, 0.02f, 0.0f))), 0.05) << j;
    }
    EXPECT_EQ(boundaryEdgeCount(out.faces), 0u);

    // A template shorter than the cloud cannot give it faces.
    const std::vector<P3> shorter(templateHead.vertices.begin(), templateHead.vertices.begin() + long(cloudCount - 1));
    merging_fixtures::writeMesh(templatePath, shorter, {{0, 1, 2}}, nullptr, cv::Mat(), "");
    korvilan::Mesh failed;
    EXPECT_CHECK_FAILURE(mergeModel(f.capture.path(), f.resources.path(), failed),
                         "Check failed: templateVertices.size() == headMesh.vertices.size()");
}

TEST(MergeModel, Failures) {
    // This image serves two purposes: as a texture it has the wrong type, and as a mask it has the
    // right type but the wrong size.
    const cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(7));
    struct Case {
        // `prepare` spoils one aspect of a complete, valid set of files, and `failure` is text
        // expected in the message of the check that stops the merge. A case must still pass the
        // checks that run earlier, or another message appears.
        const char* name;
        std::function<void(MergeFolders&)> prepare;
        const char* failure;
    };
    const Case cases[] = {
        {"haircut id leaving its folder",
         [](MergeFolders& f) { f.writeClientInfo("../../outside", f.bodyId, ""); }, "name leaves its folder"},
        {"body id leaving its folder", [](MergeFolders& f) { f.writeClientInfo(f.haircutId, "../haircuts/short", ""); },
         "name leaves its folder"},
        {"cut level above 2", [](MergeFolders& f) { f.writePose("cutLevelParam: 3\n"); }, "cutLevelParam <= 2"},
        {"cut level below 0", [](MergeFolders& f) { f.writePose("cutLevelParam: -1\n"); }, "cutLevelParam >= 0"},
        {"no pose", [](MergeFolders& f) { std::remove(f.bodyPath("pose.yml").c_str()); },
         "Check failed: fs.isOpened() cannot open the file "},
        {"head texture not 8-bit three-channel",
         [&](MergeFolders& f) {
             TexturedMesh head = f.head;
             // The size stays at 48 rows by 64 columns, so the channel count is the only thing
             // wrong with this texture.
             head.texture = cv::Mat(48, 64, CV_8UC1, cv::Scalar(9));
             merging_fixtures::writeTexturedMesh(f.capture.file("model.ply"), head);
         },
         "headMesh.parametrization.texture.type() == textureType"},
        {"head that is a pipe (read as nothing, not waited on)",
         [](MergeFolders& f) {
             // mkfifo fails if the path exists, so the regular file has to go first. Opening a
             // pipe for reading normally blocks until a writer appears, and a merge that did so
             // would hang the test.
             std::remove(f.capture.file("model.ply").c_str());
             mkfifo(f.capture.file("model.ply").c_str(), 0600);
         },
         "headMesh.parametrization.texture.type() == textureType"},
        {"haircut texture not 8-bit three-channel",
         [&](MergeFolders& f) { cv::imwrite(f.haircutPath("texture.png"), gray); },
         "mesh.parametrization.texture.type() == textureType"},
        {"body texture not 8-bit three-channel", [&](MergeFolders& f) { cv::imwrite(f.bodyPath("texture.png"), gray); },
         "bodyMesh.parametrization.texture.type() == textureType"},
        {"body without texture coordinates",
         [](MergeFolders& f) {
             merging_fixtures::writeMesh(f.bodyPath("mesh.ply"), f.body.vertices, f.body.faces, nullptr,
                                         f.body.texture, "texture.png");
         },
         "body texture coordinates"},
        {"merged template past the haircut's vertices",
         [](MergeFolders& f) {
             // With one haircut vertex fewer, the unchanged merged template has one vertex more
             // than head and hair together.
             f.haircutCloud.pop_back();
             merging_fixtures::writeMesh(f.capture.file("haircuts/cloud_short.ply"), f.haircutCloud, {}, nullptr,
                                         cv::Mat(), "");
         },
         "mesh.vertices.size() <= headMesh.vertices.size() + hairVertices.size()"},
        {"merged template shorter than the head",
         [](MergeFolders& f) { merging_fixtures::writeTexturedMesh(f.haircutPath("mesh_merged.ply"), f.haircutTemplate); },
         "mesh.vertices.size() >= headMesh.vertices.size()"},
        {"head shorter than the cut level needs",
         [](MergeFolders& f) {
             f.writeBody(2);
             // The head is replaced by a shorter tube and written again, because changing `f.head`
             // alone does not touch the file. The haircut is dropped from the client info so that
             // its merged template plays no part.
             f.head = merging_fixtures::headTube(2);
             f.writeHead();
             f.writeClientInfo("", f.bodyId, "");
         },
         "head too short for the body's cut level"},
        {"mask of another size",
         [&](MergeFolders& f) {
             // The default set is written without a colour, so one is named here to make the merge
             // use the mask.
             f.writeClientInfo(f.haircutId, f.bodyId, "ff0000");
             cv::imwrite(f.haircutPath("mask.png"), gray);
         },
         "mask.size() == texture.size()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeFolders f;
        f.writeAll(1);
        c.prepare(f);
        korvilan::Mesh out;
        EXPECT_CHECK_FAILURE(mergeModel(f.capture.path(), f.resources.path(), out), c.failure);
    }
}

// Contrast with the failures above: a haircut that cannot be loaded does not stop the merge. It is
// logged as an error and the result is head and body alone.
TEST(MergeModel, HaircutsThatDoNotLoadAreWrongResources) {
    struct Case {
        const char* name;
        std::function<void(MergeFolders&)> prepare;
    };
    const Case cases[] = {
        {"vertex file listed outside the capture",
         [](MergeFolders& f) {
             // A real haircut file beside the capture folder, which the list names.
             const std::string outside = "../" + pathToFilename(f.capture.path()) + "_cloud.ply";
             // The contents are a copy of a good file, so its place outside the capture folder is
             // the only reason to refuse it.
             f.capture.write(outside, testing_support::TempDir::read(f.capture.file("haircuts/cloud_short.ply")));
             f.writeHaircut(outside);
         }},
        {"list that is a pipe (not waited on)",
         [](MergeFolders& f) {
             std::remove(f.capture.file("haircuts.json").c_str());
             mkfifo(f.capture.file("haircuts.json").c_str(), 0600);
         }},
        {"vertex file that reads as nothing", [](MergeFolders& f) { f.writeHaircut("haircuts"); }},
        {"haircut template without faces",
         [](MergeFolders& f) {
             merging_fixtures::writeMesh(f.haircutPath("mesh.ply"), f.haircutTemplate.vertices, {}, nullptr, cv::Mat(),
                                         "");
         }},
        {"no merged template", [](MergeFolders& f) { std::remove(f.haircutPath("mesh_merged.ply").c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeFolders f;
        f.writeAll(0);
        c.prepare(f);
        testing_support::LogCapture log;
        korvilan::Mesh out;
        mergeModel(f.capture.path(), f.resources.path(), out);
        // The first case puts a file beside the capture folder, so it is removed by hand before
        // the checks. In the other cases there is nothing to remove and the failed call has no
        // effect.
        std::remove(f.capture.file("../" + pathToFilename(f.capture.path()) + "_cloud.ply").c_str());
        EXPECT_TRUE(log.contains("Wrong resource: " + f.resources.file("haircuts/short"), google::GLOG_ERROR));
        // The set was written at cut level 0, so the head keeps all its faces.
        EXPECT_EQ(out.faces.size(), f.head.faces.size() + f.body.faces.size());
        EXPECT_EQ(out.parametrization.texture.size(), cv::Size(128, 64));  // head and body only
    }
}

// The naive search the index replaces: every head face in order for every face.
void naiveHeadFaceCoordinates(const Faces& headFaces, const UvMapping& headUv, const Faces& faces,
                              size_t headFaceCount, UvMapping& uv) {
    // Faces from headFaceCount on keep the coordinates they came with, as do faces that match
    // nothing.
    for (size_t k = 0; k < headFaceCount; ++k) {
        if (faces[k].size() < 3) continue;
        for (size_t j = 0; j < headFaces.size(); ++j) {
            // The size test must come first, because std::equal reads three indices from the head
            // face without knowing its length. The comparison is by position, so a rotated
            // triangle does not match.
            if (headFaces[j].size() >= 3 && std::equal(faces[k].begin(), faces[k].begin() + 3, headFaces[j].begin())) {
                uv[k] = headUv[j];
                // Stopping at the first match is what gives repeated head faces their rule: the
                // earliest one supplies the coordinates.
                break;
            }
        }
    }
}

TEST(CopyHeadFaceCoordinates, MatchesTheNaiveSearch) {
    // Repeated head faces (the first wins), a face in another corner order, a longer face that
    // matches on its first three, short faces, and trailing faces that are not head faces.
    const Faces headFaces = {{0, 1, 2}, {2, 3, 4}, {0, 1, 2}, {5, 6, 7, 8}, {1}, {}, {9, 10, 11}};
    UvMapping headUv;
    for (size_t j = 0; j < headFaces.size(); ++j) {
        // The x value is the head face's index, so a copied entry shows which head face it came
        // from. The entries made below for `own` have y = -1 and cannot be mistaken for copies.
        headUv.push_back(std::vector<cv::Point_<double>>(3, cv::Point_<double>(double(j), 1.0)));
    }
    const Faces faces = {{0, 1, 2}, {1, 2, 0}, {5, 6, 7}, {2, 3, 4}, {1}, {}, {4, 3, 2}, {9, 10, 11}, {0, 1, 2}};
    UvMapping own;
    for (size_t k = 0; k < faces.size(); ++k) own.push_back({cv::Point_<double>(-double(k), -1.0)});
    // The counts cover no head faces, some of them, and all but the last of the nine faces.
    for (size_t headFaceCount : {size_t(0), size_t(4), size_t(8)}) {
        UvMapping indexed = own, naive = own;
        copyHeadFaceCoordinates(headFaces, headUv, faces, headFaceCount, indexed);
        naiveHeadFaceCoordinates(headFaces, headUv, faces, headFaceCount, naive);
        EXPECT_EQ(indexed, naive) << headFaceCount;
    }
    UvMapping all = own;
    copyHeadFaceCoordinates(headFaces, headUv, faces, 8, all);
    // {0, 1, 2} stands in the head list at 0 and at 2; the copy must come from 0.
    EXPECT_EQ(all[0], headUv[0]);
    EXPECT_EQ(all[1], own[1]);  // no head face in that corner order
    // {5, 6, 7} takes its coordinates from the four-corner face {5, 6, 7, 8}, since only the first
    // three corners are compared.
    EXPECT_EQ(all[2], headUv[3]);
    EXPECT_EQ(all[8], own[8]);  // past the head faces

    // Two entries would cover the two head faces asked for, yet the call is refused: the list must
    // match all nine faces.
    UvMapping shortList(2);
    EXPECT_CHECK_FAILURE(copyHeadFaceCoordinates(headFaces, headUv, faces, 2, shortList),
                         "uvMapping.size() == faces.size()");
    EXPECT_CHECK_FAILURE(copyHeadFaceCoordinates(headFaces, UvMapping(1), faces, 2, all),
                         "headUvMapping.size() == headFaces.size()");
}

}  // namespace
