// The animated-face driver end to end: scikit-image's astronaut, its landmarks from the
// library's shape predictor, a default camera and the demo folder's NICP template posed onto
// those landmarks.
#include "pipeline/animated_face/image2avatar.h"

#include "core/geometry/find_pose.h"
#include "core/geometry/pose_conversions.h"
#include "face/alignment/embedded_landmark_model.h"
#include "face/alignment/face_aligner.h"
#include "fitting/landmarks/template_landmarks.h"
#include "foundation/resources/resource_manager.h"
#include "io/binary_ply.h"
#include "pipeline/head_pipeline/head_pipeline_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using P3 = cv::Point3_<float>;

// Each test starts from the astronaut photo that the base fixture prepares. The template is posed
// here rather than loaded as a finished fit, so the driver receives vertices that agree with this
// photo's own landmarks and camera.
class AstronautAnimatedFace : public head_pipeline_fixtures::AstronautPipeline {
protected:
    void SetUp() override {
        AstronautPipeline::SetUp();
        // The size starts at zero and is filled through the reference; zero afterwards means no
        // model data was built in. GTEST_SKIP inside SetUp also keeps the test body from running,
        // so the landmark detector is not reached.
        unsigned int size = 0;
        get_file_shape_predictor_68_face_landmarks_dat(size);
        if (size == 0) GTEST_SKIP() << "the build has no shape predictor model (libdlib-data)";
    }

    // The NICP template of the demo folder posed so that its landmarks project onto
    // `landmarks` through `camera`, as a host's fit would hand it over.
    static std::vector<P3> posedNicpTemplate(const std::vector<cv::Point2f>& landmarks, const PinholeCamera& camera) {
        std::vector<P3> vertices;
        std::vector<std::vector<size_t>> faces;
        const auto resource =
            korvilan::ResourceManager::getInstance()->getResource("templates/brolt/legacy/template_nicp.ply");
        morvane::loadModelFromBinPLY(resource->getStream(), &vertices, nullptr, &faces, nullptr, nullptr, nullptr);
        std::vector<P3> meshLandmarks;
        mesh2landmarks_new(vertices, faces, meshLandmarks, false, false);
        // cleanLandmarks gets a local copy, so the caller's list keeps its 68 points; the test
        // hands that same list to the driver afterwards.
        std::vector<cv::Point2f> photoLandmarks = landmarks;
        cleanLandmarks(photoLandmarks, meshLandmarks);
        PoseRT pose;
        // findPose receives a pose already moved 0.5 along z, and project3dPoints below applies
        // whatever the pose holds after the call.
        pose.setTvec(0, 0, 0.5);
        // The fatal ASSERT form does not compile in a function that returns a value. With EXPECT a
        // failed pose marks the test as failed, but the vertices are still posed and returned.
        EXPECT_TRUE(findPose(meshLandmarks, photoLandmarks, camera, pose, 10.f));
        std::vector<P3> posed;
        project3dPoints(vertices, pose, posed);
        return posed;
    }
};

TEST_F(AstronautAnimatedFace, TheDemoTemplateBecomesATexturedAvatarWithEveryProgressStep) {
    const cv::Mat& photo = *photo_;
    cv::Rect face;
    demo_resources::photoFaceBox(photo, head_pipeline_fixtures::cascadePath(), &face);
    std::vector<cv::Point2f> landmarks;
    FaceAligner().detectLandmarks(photo, face, landmarks, false, 1);
    // This has to stop the test, since landmark 30 is indexed at the end.
    ASSERT_EQ(landmarks.size(), 68u);
    const PinholeCamera camera(45.f, photo.size());
    std::vector<P3> nicp = posedNicpTemplate(landmarks, camera);

    // The mask starts with every pixel at 255, so a count below the pixel total at the end can
    // only come from the driver writing into it.
    cv::Mat photoMask(photo.size(), CV_8UC1, cv::Scalar(255));
    testing_support::TempDir output;
    korvilan::Mesh mesh;
    Json::Value json(Json::objectValue);
    AnimatedFacePipelineParameters parameters;
    parameters.saveSkinColor = true;
    std::vector<float> progress;
    korvilan::image2avatar(photo, photoMask, landmarks, camera, nicp, output.path(), mesh, json, parameters,
                           [&progress](float v) { progress.push_back(v); });

    // Vector equality is exact in values, order and length: an added, dropped or reordered step
    // fails here.
    EXPECT_EQ(progress, (std::vector<float>{0.01f, 0.02f, 0.03f, 0.25f, 0.8f, 0.85f, 0.87f, 0.88f, 0.97f, 0.98f,
                                             0.99f}));
    EXPECT_TRUE(fs::is_regular_file(output.file("model.ply")));
    EXPECT_TRUE(fs::is_regular_file(output.file("model.jpg")));
    EXPECT_FALSE(fs::exists(output.file("texture_layers")));
    EXPECT_TRUE(json.isMember("skin_color")) << json.toStyledString();
    EXPECT_GE(mesh.vertices.size(), 7157u);
    ASSERT_EQ(mesh.parametrization.texture.size(), cv::Size(2048, 2048));
    // The mask was narrowed around the rendered face, which covers the nose tip.
    EXPECT_LT(cv::countNonZero(photoMask), photo.rows * photo.cols - 2 * (photo.rows + photo.cols));
    // Converting to cv::Point rounds the landmark to the nearest whole pixel before the lookup.
    EXPECT_EQ(photoMask.at<uchar>(cv::Point(landmarks[30])), 255);
}

}  // namespace
