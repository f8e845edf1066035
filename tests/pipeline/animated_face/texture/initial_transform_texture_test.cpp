/*
 * Runs the initial stage on a synthetic head whose answer is known: the template's landmarks are
 * projected under a chosen pose, and the stage must find that pose again from them. Colours and
 * masks are compared with direct calls of the functions that measure or apply them. The stage
 * recolours the scene's own texture in place, so a test clones it before the run. Failures come
 * back as an exception_ptr, which is turned into text for the assertions.
 */
#include "pipeline/animated_face/texture/initial_transform_texture.h"

#include "fitting/landmarks/template_landmarks.h"
#include "texturing/colours/colour_estimation.h"
#include "texturing/recolouring/texture_recolouring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A bumpy grid of 64 x 64 vertices and 7938 faces, enough for every landmark row of the
// template table; its face-region twin carries faces, texture coordinates and a 512 x 2048
// grey texture, but no vertices: the stage must not read them.
struct Template {
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;
    korvilan::Mesh faceRegion;
    // cv::Mat takes rows first: 2048 high and 512 wide, the texture's size, with every texel
    // covered.
    cv::Mat textureMask = cv::Mat(2048, 512, CV_8UC1, cv::Scalar(255));
};

Template bumpyGrid() {
    Template t;
    const int n = 64;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Column 0 gives x = -0.1 and column 63 gives 0.1; y runs from -0.12 to 0.12 likewise.
            // The cosine bumps give the landmarks depth, so they do not all lie in one plane.
            const float x = -0.1f + 0.2f * j / (n - 1), y = -0.12f + 0.24f * i / (n - 1);
            t.vertices.emplace_back(x, y, 0.03f * std::cos(20.0f * x) * std::cos(15.0f * y));
        }
    }
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = 0; j + 1 < n; ++j) {
            // The cell's first corner. Cell (0, 0) gives the faces {0, 64, 1} and {1, 64, 65}; 63
            // x 63 cells of two faces make the 7938.
            const size_t v = size_t(i * n + j);
            t.faces.push_back({v, v + n, v + 1});
            t.faces.push_back({v + 1, v + n, v + n + 1});
        }
    }
    t.faceRegion.faces = t.faces;
    for (const auto& face : t.faces) {
        std::vector<cv::Point_<double>> uv;
        for (size_t corner : face) {
            // The grid fills texture columns 0 to 500 and rows 0 to 1500, so the rows below stay
            // without a face.
            uv.emplace_back((t.vertices[corner].x + 0.1) / 0.2 * 500.0, (t.vertices[corner].y + 0.12) / 0.24 * 1500.0);
        }
        t.faceRegion.parametrization.uvMapping.push_back(uv);
    }
    t.faceRegion.parametrization.texture = cv::Mat(2048, 512, CV_8UC3, cv::Scalar(120, 130, 140));
    return t;
}

struct Outputs {
    // Distinct negative start values show which colours a run left alone.
    cv::Scalar_<double> skin{-1, -1, -1, -1}, iris{-2, -2, -2, -2}, sclera{-3, -3, -3, -3};
    cv::Mat skinMask;
    std::vector<cv::Point_<float>> photoLandmarks;
    std::vector<cv::Point3_<float>> meshLandmarks;
    PoseRT pose;
    std::vector<std::vector<size_t>> pixels2faces;
};

struct Scene {
    Template model = bumpyGrid();
    PinholeCamera camera{60.0f, cv::Size(640, 480)};
    PoseRT truth;
    cv::Mat photo;
    std::vector<cv::Point_<float>> landmarks;

    Scene() {
        // The principal point is the image centre in pixel indices: (640 - 1) / 2 and (480 - 1) /
        // 2.
        camera.setIntrinsicParameters(600, 600, 319.5, 239.5);
        truth.setRvec(0.1, 0.2, 0.05);
        truth.setTvec(0.01, -0.02, 0.6);
        photo = cv::Mat(480, 640, CV_8UC3);
        cv::randu(photo, 60, 200);
        std::vector<cv::Point3_<float>> points;
        mesh2landmarks_new(model.vertices, model.faces, points, true, false);
        camera.projectPoints(points, truth, landmarks);
        for (cv::Point_<float>& p : landmarks) {
            // Left-out rows become ordinary points at mid-image, so the list keeps its length and
            // row order and no x in it is NaN.
            if (std::isnan(p.x)) p = cv::Point_<float>(320, 240);  // rows the table leaves out
        }
    }
    std::exception_ptr run(Outputs& out, const AnimatedFacePipelineParameters& parameters, bool withSkin) {
        return korvilan::runInitialTransformTexture(model.faceRegion, model.textureMask, model.vertices, model.faces,
                                                    photo, landmarks, camera, out.skin,
                                                    withSkin ? &out.skinMask : nullptr, out.iris, out.sclera,
                                                    out.photoLandmarks, out.meshLandmarks, out.pose,
                                                    out.pixels2faces, parameters);
    }
};

std::string messageOf(const std::exception_ptr& failure) {
    try {
        // Rethrowing a null exception_ptr is undefined, so success has to be sorted out first.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

TEST(InitialTransformTexture, PlainSubtypeFindsThePoseAndKeepsTheCallersColours) {
    Scene scene;
    // A plain cv::Mat copy would share its pixels with the texture and could not reveal a change.
    const cv::Mat textureBefore = scene.model.faceRegion.parametrization.texture.clone();
    Outputs out;
    AnimatedFacePipelineParameters parameters;
    ASSERT_EQ(messageOf(scene.run(out, parameters, false)), "no failure");

    EXPECT_EQ(out.iris, cv::Scalar(-2, -2, -2, -2));
    EXPECT_EQ(out.sclera, cv::Scalar(-3, -3, -3, -3));
    EXPECT_EQ(out.skin, cv::Scalar(-1, -1, -1, -1)) << "no skin mask wanted, no skin colour";
    EXPECT_EQ(cv::norm(textureBefore, scene.model.faceRegion.parametrization.texture, cv::NORM_INF), 0.0);

    ASSERT_EQ(out.photoLandmarks.size(), out.meshLandmarks.size());
    EXPECT_EQ(out.photoLandmarks.size(), 65u) << "rows 8, 17 and 26 are dropped";
    std::vector<cv::Point_<float>> reprojected;
    scene.camera.projectPoints(out.meshLandmarks, out.pose, reprojected);
    for (size_t i = 0; i < reprojected.size(); ++i) {
        EXPECT_LT(cv::norm(reprojected[i] - out.photoLandmarks[i]), 0.05) << i;
    }
    // Only the translation is compared directly; a wrong rotation would show in the reprojection
    // distances above.
    EXPECT_LT(cv::norm(out.pose.tvec, scene.truth.tvec), 1e-3);
    ASSERT_EQ(out.pixels2faces.size(), size_t(2048 * 512));
    // The lists are indexed by row * 512 + column. Row 750, column 250 is the middle of the grid,
    // where x and y are 0; row 1800 lies below the last mapped row, 1500.
    EXPECT_FALSE(out.pixels2faces[size_t(750 * 512 + 250)].empty());
    EXPECT_TRUE(out.pixels2faces[size_t(1800 * 512 + 250)].empty());
}

TEST(InitialTransformTexture, StyledSubtypeRecoloursTheEyeAreaWithTheRequestedIris) {
    Scene scene;
    Outputs out;
    AnimatedFacePipelineParameters parameters;
    parameters.pipelineSubtype = ANIMATED_FACE_PIPELINE_SUBTYPE_KORVILAN_LEGACY_STYLED;
    parameters.eyeIrisColor = cv::Scalar(200, 40, 10, 0);
    const cv::Mat before = scene.model.faceRegion.parametrization.texture.clone();
    ASSERT_EQ(messageOf(scene.run(out, parameters, true)), "no failure");

    cv::Scalar measuredIris, measuredSclera;
    // Measured from the same photo and landmarks as in the run. The sclera must match this
    // measurement, while the requested iris colour takes the place of the measured one.
    computeEyeColors(scene.photo, scene.landmarks, &measuredIris, &measuredSclera);
    EXPECT_EQ(out.iris, parameters.eyeIrisColor);
    const auto same = [](const cv::Scalar& a, const cv::Scalar& b) {
        for (int i = 0; i < 3; ++i) {
            // NaN differs from itself under ==, so a channel that is NaN on both sides is accepted
            // explicitly.
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
        }
        return true;
    };
    EXPECT_TRUE(same(out.sclera, measuredSclera));

    // The second clone keeps the recolouring out of `before`, which the checks below still need
    // untouched.
    cv::Mat expectedEyes = before(korvilan::templateEyeArea()).clone();
    recolorEyes(expectedEyes, parameters.eyeIrisColor, measuredSclera, RecoloringEyesParameters(std::string()));
    const cv::Mat& texture = scene.model.faceRegion.parametrization.texture;
    // Without a visible change, the next comparison could hold merely because neither recolouring
    // did anything.
    EXPECT_GT(cv::norm(before, texture, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(expectedEyes, texture(korvilan::templateEyeArea()), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(before.rowRange(0, 1536), texture.rowRange(0, 1536), cv::NORM_INF), 0.0)
        << "only the eye area changes";

    cv::Mat mask;
    // This call also fills mask, which the next line compares, so the two checks must stay in this
    // order.
    EXPECT_EQ(out.skin, computeSkinColor(scene.photo, &scene.landmarks, mask));
    EXPECT_EQ(cv::norm(mask, out.skinMask, cv::NORM_INF), 0.0);
}

// A thread body must not throw: with three usable landmark pairs left the pose solve fails
// (OpenCV's assertion), and the failure comes back as the result.
TEST(InitialTransformTexture, AFailedPoseIsHandedBackNotThrown) {
    Scene scene;
    // A NaN in x alone makes a pair unusable; landmarks 0, 1 and 2 stay.
    for (size_t i = 3; i < scene.landmarks.size(); ++i) scene.landmarks[i].x = std::nanf("");
    Outputs out;
    std::exception_ptr failure;
    EXPECT_NO_THROW(failure = scene.run(out, AnimatedFacePipelineParameters(), false));
    ASSERT_TRUE(failure);
    // The filtered landmarks are written before the pose is solved and remain after the failure;
    // pixels2faces would be filled only later.
    EXPECT_EQ(out.photoLandmarks.size(), 3u);
    EXPECT_TRUE(out.pixels2faces.empty()) << "the stage stops at the failure";
}

}  // namespace
