/*
 * Tests the fitting of a template mesh onto a head scan, from the landmark table through the whole
 * run down to the non-rigid step alone. The fixture writes two templates and their textures into a
 * resource folder, and runMeshRetopology reads them from there by folder name. The main test
 * builds a head whose shape and landmarks are derived from the template, so the expected fit is
 * known. The failure test replaces resources one after another, and each block runs on what the
 * earlier ones left behind. Missing landmarks are marked by NaN throughout, and the lists on both
 * sides must have equal length.
 */
#include "fitting/retopology/mesh_retopology.h"

#include "core/geometry/pose_conversions.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "fitting_fixtures.h"
#include "io/binary_ply.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

const std::array<double, 3> kHeadRadii = {0.09, 0.115, 0.1};
constexpr char kFolder[] = "templates/test";

TEST(GetNicpLandmarks, ReadsTheTableOnTheTemplate) {
    const korvilan::Mesh tmpl = fitting_fixtures::nicpTemplate();
    // Starts with a stale point, so the size check below also shows that the old content is
    // replaced and not appended to.
    std::vector<P3> landmarks = {{1, 2, 3}};
    getNicpLandmarks(tmpl.vertices, tmpl.faces, landmarks);
    ASSERT_EQ(landmarks.size(), size_t(68));
    for (size_t i = 0; i < 68; ++i) {
        // Rows 0 to 17 and row 26 have no point on the template, 19 of the 68. Such a row gives
        // NaN in x only, with y and z zero, so x is the coordinate to test.
        const bool absent = i <= 17 || i == 26;
        EXPECT_EQ(std::isnan(landmarks[i].x), absent) << i;
        if (absent) {
            EXPECT_EQ(landmarks[i].y, 0.0f) << i;
            EXPECT_EQ(landmarks[i].z, 0.0f) << i;
        }
    }
    // Row 44 is face 14437 with weights (0.213592, 0.34279, 0.443618); row 31 is a corner.
    const auto& f = tmpl.faces[14437];
    // The three weights sum to 1, so the expected point lies in the plane of its face.
    const P3 expected = tmpl.vertices[f[0]] * 0.213592f + tmpl.vertices[f[1]] * 0.34279f + tmpl.vertices[f[2]] * 0.443618f;
    EXPECT_LT(cv::norm(landmarks[44] - expected), 1e-7);
    // With the whole weight on one corner the result is that vertex itself, hence the exact
    // comparison.
    EXPECT_EQ(landmarks[31], tmpl.vertices[tmpl.faces[9504][2]]);

    // Faces beyond the template's face count give the absent point, down to no faces at all.
    const Faces few(tmpl.faces.begin(), tmpl.faces.begin() + 6000);
    // Of the 6000 faces left, face 2697 still exists and keeps row 33, while face 6100 is past the
    // end and makes row 27 absent.
    getNicpLandmarks(tmpl.vertices, few, landmarks);
    EXPECT_FALSE(std::isnan(landmarks[33].x));  // face 2697
    EXPECT_TRUE(std::isnan(landmarks[27].x));   // face 6100
    getNicpLandmarks(tmpl.vertices, {}, landmarks);
    ASSERT_EQ(landmarks.size(), size_t(68));
    for (const P3& l : landmarks) EXPECT_TRUE(std::isnan(l.x) && l.y == 0 && l.z == 0);
}

// The NICP template and the full template (a finer and a coarser sphere, both in template
// space) in a resource folder.
class MeshRetopologyTest : public testing_support::TempDirTest {
protected:
    void SetUp() override {
        nicp_ = fitting_fixtures::nicpTemplate();
        full_ = fitting_fixtures::sphere(3, 0.1f);
        fitting_fixtures::setSphericalUv(full_, 0.1f);
    }

    // Goes through a real PLY file in the temporary directory and stores its bytes under the
    // template folder. Putting the same name again replaces the model, which the failure test
    // relies on. A null `weights` writes a model without vertex weights.
    void putModel(const std::string& name, const korvilan::Mesh& mesh, const std::string& textureName,
                  const std::vector<float>* weights) {
        const std::string path = tmp.file("model.ply");
        morvane::saveModelToBinPLY(path, &mesh.vertices, nullptr, &mesh.faces,
                                   mesh.parametrization.uvMapping.empty() ? nullptr : &mesh.parametrization.uvMapping,
                                   textureName, nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, false, nullptr,
                                   weights);
        resources_.put(std::string(kFolder) + "/" + name, testing_support::TempDir::read(path));
    }

    void putImage(const std::string& name, const cv::Mat& image) {
        std::vector<uchar> bytes;
        // PNG is lossless, so the tests can compare loaded pixels exactly. A failed assertion here
        // leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(cv::imencode(".png", image, bytes));
        resources_.put(std::string(kFolder) + "/" + name, std::string(bytes.begin(), bytes.end()));
    }

    void putTemplates(const std::string& textureName) {
        // Only the NICP template carries weights. The full one has none, which leads to the
        // warning about weights set to 1.0 that the fitting test looks for.
        putModel("template_nicp.ply", nicp_, "", &nicp_.verticesWeights);
        putModel("template_full.ply", full_, textureName, nullptr);
    }

    testing_support::TempResourceFolder resources_;
    korvilan::Mesh nicp_, full_;
    HeadPipelineInternalParameters internal_{HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE};
};

// The head: the ellipsoid of the cylinder grid, in a frame of its own (scaled, turned and
// moved), with the template's landmarks carried onto it and one of them missing.
TEST_F(MeshRetopologyTest, FitsTheFullTemplateOntoTheHead) {
    putTemplates("skin.png");
    const cv::Mat skin(32, 64, CV_8UC3, cv::Scalar(140, 170, 220));
    putImage("skin.png", skin);
    // Has the same size as the skin, since additional textures must match the template's main
    // texture; the failure test shows the mismatch.
    putImage("extra.png", cv::Mat(32, 64, CV_8UC3, cv::Scalar(1, 2, 3)));

    korvilan::Mesh head = fitting_fixtures::ellipsoidHead(128, 128, kHeadRadii);
    head.additionalTextures["extra.png"] = cv::Mat();  // only the key is used
    PoseRT headFrame;
    headFrame.setRvec(0.2, -0.4, 0.1);
    headFrame.setTvec(0.3, -1.0, 2.0);
    const float headScale = 2.5f;
    applyTransform(head.vertices, headScale, headFrame);
    std::vector<P3> templateLandmarks, headLandmarks;
    getNicpLandmarks(nicp_.vertices, nicp_.faces, templateLandmarks);
    // Landmarks are moved onto the ellipsoid while still in template space, and only then put
    // through the transform the head vertices got. The other order would apply the radii along the
    // wrong axes.
    for (const P3& l : templateLandmarks) headLandmarks.push_back(fitting_fixtures::toEllipsoid(l, 0.1f, kHeadRadii));
    applyTransform(headLandmarks, headScale, headFrame);
    // Row 30 is present on the template, so this pair is missing on the head's side only. It is
    // set after the transform, so that y and z stay zero.
    headLandmarks[30] = P3(std::nanf(""), 0, 0);

    testing_support::LogCapture log;
    std::vector<P3> loaded;
    korvilan::Mesh fitted;
    runMeshRetopology(head, headLandmarks, kFolder, loaded, fitted, internal_);

    ASSERT_EQ(loaded.size(), full_.vertices.size());
    EXPECT_LT(fitting_fixtures::bruteForceDistance(full_.vertices, full_.faces, loaded[7]), 1e-7);
    EXPECT_EQ(fitted.faces, full_.faces);
    EXPECT_EQ(fitted.verticesWeights, std::vector<float>(full_.vertices.size(), 1.0f));
    EXPECT_TRUE(log.contains("alignedTemplateMesh vertices weights set to 1.0!", google::GLOG_WARNING));
    ASSERT_EQ(fitted.parametrization.texture.size(), skin.size());
    EXPECT_EQ(cv::norm(fitted.parametrization.texture, skin, cv::NORM_INF), 0);
    // With a texture loaded, coordinates are in pixels: the image is 64 wide and 32 high, so a
    // normalised (0.25, 0.5) becomes (16, 16).
    EXPECT_NEAR(fitted.parametrization.uvMapping[5][1].x, full_.parametrization.uvMapping[5][1].x * 64, 1e-4);
    EXPECT_NEAR(fitted.parametrization.uvMapping[5][1].y, full_.parametrization.uvMapping[5][1].y * 32, 1e-4);
    ASSERT_EQ(fitted.additionalTextures.count("extra.png"), size_t(1));
    EXPECT_EQ(fitted.additionalTextures["extra.png"].at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    for (const char* stage : {"Loading resourses...", "Initial alignment...", "NICP..."}) EXPECT_TRUE(log.contains(stage));

    // Away from the unmatched bottom cap the fitted template lies on the head, in the head's frame.
    const ClosestPointFinder onHead(head.vertices, head.faces, ClosestPointFinderParams());
    size_t counted = 0, onSurface = 0;
    for (size_t i = 0; i < loaded.size(); ++i) {
        // `loaded` holds the template before the fit and shares its indices with `fitted`, so the
        // cut at -0.06 is in template units, on a sphere of radius 0.1, whatever the head's scale
        // and turn.
        if (loaded[i].y < -0.06f) continue;
        ++counted;
        const P3 p = onHead.getClosestPoint(fitted.vertices[i], nullptr);
        // The tolerance grows with the head: 0.005 * 2.5 = 0.0125 in the head's frame.
        if (cv::norm(p - fitted.vertices[i]) < 0.005 * headScale) ++onSurface;
    }
    EXPECT_GE(double(onSurface), 0.95 * double(counted));
}

TEST_F(MeshRetopologyTest, StopsOnTemplatesThatDoNotFit) {
    putImage("small.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)));
    const korvilan::Mesh head = fitting_fixtures::ellipsoidHead(16, 16, kHeadRadii);
    std::vector<P3> loaded;
    for (const char* textureName : {"", "missing.png"}) {
        // Without a texture name or resource the template stays untextured with normalised
        // coordinates; an additional texture then fails the size check, after the loading.
        putTemplates(textureName);
        korvilan::Mesh withExtra = head, fitted;
        // The 8 x 8 image meets an empty main texture of size 0 x 0, so the size check has to fail
        // for both texture names.
        withExtra.additionalTextures["small.png"] = cv::Mat();
        // The 68 zero points match the table's length, so the landmark count cannot be what stops
        // the run.
        EXPECT_CHECK_FAILURE(runMeshRetopology(withExtra, std::vector<P3>(68), kFolder, loaded, fitted, internal_),
                             "texture.size() == alignedTemplateMesh.parametrization.texture.size()");
        // `fitted` is filled during loading, so its state can be inspected although the run
        // stopped later.
        EXPECT_TRUE(fitted.parametrization.texture.empty()) << textureName;
        ASSERT_EQ(fitted.parametrization.uvMapping.size(), full_.parametrization.uvMapping.size());
        for (size_t f = 0; f < full_.faces.size(); ++f) {
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_LT(cv::norm(fitted.parametrization.uvMapping[f][c] - full_.parametrization.uvMapping[f][c]), 1e-6);
            }
        }
    }
    {
        // The loaded vertices are kept even when the run stops after loading.
        korvilan::Mesh fitted;
        EXPECT_CHECK_FAILURE(runMeshRetopology(head, std::vector<P3>(5), kFolder, loaded, fitted, internal_),
                             "meshLandmarks.size() == templateLandmarks.size()");
        EXPECT_EQ(loaded, full_.vertices);
    }
    {
        // A texture that is not 8-bit three-channel.
        putImage("gray.png", cv::Mat(8, 8, CV_8UC1, cv::Scalar::all(9)));
        // Replaces only the full template; the NICP template from the loop above is still in the
        // folder.
        putModel("template_full.ply", full_, "gray.png", nullptr);
        korvilan::Mesh fitted;
        EXPECT_CHECK_FAILURE(runMeshRetopology(head, std::vector<P3>(68), kFolder, loaded, fitted, internal_),
                             "alignedTemplateMesh.parametrization.texture.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))");
    }
    {
        // An NICP template without weights.
        putModel("template_nicp.ply", nicp_, "", nullptr);
        korvilan::Mesh fitted;
        EXPECT_CHECK_FAILURE(runMeshRetopology(head, std::vector<P3>(68), kFolder, loaded, fitted, internal_),
                             "templateNicpVertices.size() == templateNicpVerticesWeights.size()");
    }
}

TEST(RunNicp, DropsPairsMissingOnEitherSide) {
    const korvilan::Mesh tmpl = fitting_fixtures::sphere(2, 0.1f);
    korvilan::Mesh full = fitting_fixtures::sphere(1, 0.1f);
    const std::vector<float> weights(tmpl.vertices.size(), 1.0f);
    std::vector<P3> templateLandmarks = {tmpl.vertices[0], tmpl.vertices[10], {std::nanf(""), 0, 0}};
    // Pair 0 is complete, pair 1 lacks its target through a NaN in y, and pair 2 lacks its
    // template point. The target at (5, 5, 5) lies far outside the sphere, so using it would
    // visibly drag the mesh.
    std::vector<P3> targetLandmarks = {tmpl.vertices[0], {0, std::nanf(""), 0}, {5, 5, 5}};
    std::vector<P3> transformed;
    const HeadPipelineInternalParameters internal{HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE};
    runNicp(tmpl.vertices, tmpl.faces, targetLandmarks, full, tmpl.vertices, tmpl.faces, transformed, weights,
            templateLandmarks, internal);
    // Target and template coincide: with the one usable pair nothing moves.
    ASSERT_EQ(transformed.size(), tmpl.vertices.size());
    for (size_t i = 0; i < tmpl.vertices.size(); ++i) EXPECT_LT(cv::norm(transformed[i] - tmpl.vertices[i]), 1e-5);
    // The coarser mesh is passed along to be carried by the same fit, so its vertices must still
    // lie at radius 0.1.
    for (const P3& v : full.vertices) EXPECT_NEAR(cv::norm(v), 0.1, 1e-4);
    // An empty target list is a length mismatch, 0 against 3, and not a request to fit without
    // landmarks.
    EXPECT_CHECK_FAILURE(runNicp(tmpl.vertices, tmpl.faces, {}, full, tmpl.vertices, tmpl.faces, transformed, weights,
                                 templateLandmarks, internal),
                         "targetLandmarks.size() == templateLandmarks.size()");
}

}  // namespace
