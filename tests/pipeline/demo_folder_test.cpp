// The demo resource folder read back through the resource store with the library's own readers.
#include "core/mesh/skeleton_file.h"
#include "core/params/resource_names.h"
#include "demo_resources/demo_folder.h"
#include "face/classifiers/age_classifier_cnn.h"
#include "face/classifiers/gender_classifier_cnn.h"
#include "face/classifiers/race_classifier_cnn.h"
#include "face/detection/face_detector_cnn.h"
#include "face/hair/hair_colors.h"
#include "face/hair/hair_segmenter_cnn.h"
#include "face/landmarks/danv2_inference.h"
#include "face/photo/photo_landmarks.h"
#include "fitting/deformation_data/deformation_data.h"
#include "core/params/head_pipeline_internal_parameters.h"
#include "fitting/retopology/mesh_retopology.h"
#include "fitting/landmarks/template_landmarks.h"
#include "foundation/resources/resource_image.h"
#include "io/binary_ply.h"
#include "io/gltf/gltf_reader.h"
#include "nn/networks/head_network.h"
#include "pipeline/resource_listings.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace {

using demo_resources::HeadTemplate;
using testing::ElementsAre;
using P3 = cv::Point3_<float>;

// One folder for the whole program, installed as the process-wide store.
class DemoFolder : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing_support::TempDir();
        demo_resources::ResourceFolderWriter writer(folder_->path());
        demo_resources::DemoFolderOptions options;
        options.faceBox = {demo_resources::kDetectorConfidence, 0.3125f, 0.25f, 0.6875f, 0.75f};  // 240 x 240 at (200, 120)
        options.blendshapeSets = [](demo_resources::ResourceFolderWriter& out, const HeadTemplate&) {
            out.put("blendshapes/brolt/probe/list.txt", "smile\n");
            return std::vector<std::string>{"brolt/probe"};
        };
        demo_resources::writeDemoFolder(writer, options);
        names_ = new std::vector<std::string>(writer.names());
        store_ = new korvilan::ScopedResourceManager(std::make_unique<korvilan::ResourceManagerFilesystem>(
            folder_->path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    }
    static void TearDownTestSuite() {
        delete store_;
        delete names_;
        delete folder_;
    }

    static std::unique_ptr<korvilan::Resource> resource(const std::string& name) {
        std::unique_ptr<korvilan::Resource> r = korvilan::ResourceManager::getInstance()->getResource(name);
        EXPECT_TRUE(r->good()) << name;
        return r;
    }
    static cv::Mat image(const std::string& name) {
        return korvilan::resourceToImage(*resource(name), cv::IMREAD_UNCHANGED);
    }
    // A grey photo with a darker top, 640 x 480.
    static cv::Mat photo() {
        cv::Mat p(480, 640, CV_8UC3, cv::Scalar(120, 150, 190));
        p.rowRange(0, 120).setTo(cv::Scalar(30, 40, 50));
        return p;
    }

    static testing_support::TempDir* folder_;
    static std::vector<std::string>* names_;
    static korvilan::ScopedResourceManager* store_;
};
testing_support::TempDir* DemoFolder::folder_ = nullptr;
std::vector<std::string>* DemoFolder::names_ = nullptr;
korvilan::ScopedResourceManager* DemoFolder::store_ = nullptr;

TEST_F(DemoFolder, EveryResourceIsStoredEncryptedAndReadsBack) {
    EXPECT_EQ(names_->size(), 49u);
    for (const std::string& name : *names_) {
        const std::string stored = store_->manager().getResourcePath(name);
        EXPECT_THAT(stored, testing::HasSubstr("/res_")) << name;
        EXPECT_FALSE(resource(name)->extractData().empty()) << name;
    }
    // The blendshape writer's files join the folder and its listings.
    EXPECT_EQ(resource("blendshapes/brolt/probe/list.txt")->extractData(), "smile\n");
}

TEST_F(DemoFolder, FaceNetworksFindTheBoxAndItsLandmarks) {
    const cv::Mat p = photo();
    korvilan::FaceDetectorCNN detector;
    cv::Rect face;
    float confidence = 0;
    ASSERT_TRUE(detector.detectConfidentFace(p, face, &confidence));
    EXPECT_EQ(confidence, demo_resources::kDetectorConfidence);
    EXPECT_NEAR(face.x, 200, 2);
    EXPECT_NEAR(face.y, 120, 2);
    EXPECT_NEAR(face.width, 240, 3);
    korvilan::DANV2Inference landmarksNet;
    std::vector<cv::Point2f> l;
    korvilan::rawImage2landmarksForAvatar(p, detector, landmarksNet, l, nullptr, nullptr, 1.0f);
    ASSERT_EQ(l.size(), 68u);
    // The mean shape inside the box: eyes above the mouth, left eye left of the right one.
    EXPECT_LT(l[36].x, l[45].x);
    EXPECT_LT(l[37].y, l[57].y);
    EXPECT_TRUE(face.contains(l[30]));
}

TEST_F(DemoFolder, HeadNetworkCarriesTheCropAndGivesTheChosenGeometry) {
    cv::Mat roi(512, 512, CV_8UC3);
    cv::randu(roi, 0, 256);
    cv::Mat texture, bald, full, mask, multipliers;
    ASSERT_EQ(korvilan::mxnet_predict_head("deep_learning/net.bin", roi, texture, bald, full, mask, multipliers,
                                           nullptr),
              0);
    double lo, hi;
    cv::minMaxLoc(bald, &lo, &hi);
    EXPECT_NEAR(lo / 3, 0.1, 1e-5);  // the pipeline scales geometry by 1/3
    EXPECT_NEAR(hi / 3, 0.1, 1e-5);
    cv::minMaxLoc(full - bald, &lo, &hi);
    EXPECT_NEAR(lo, 0.045, 2e-4);
    EXPECT_NEAR(hi, 0.045, 2e-4);
    cv::minMaxLoc(mask, &lo, &hi);
    EXPECT_NEAR(lo, 0.9, 1e-5);
    EXPECT_NEAR(hi, 0.9, 1e-5);
    cv::minMaxLoc(multipliers, &lo, &hi);
    EXPECT_NEAR(lo, 1.0, 1e-6);
    EXPECT_NEAR(hi, 1.0, 1e-6);
    // The texture follows the crop: tanh of each normalised byte.
    const cv::Vec3b in = roi.at<cv::Vec3b>(100, 200), out = texture.at<cv::Vec3b>(100, 200);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[k], (std::tanh(in[k] / 127.5f - 1.f) + 1.f) * 127.5f, 1.5) << k;
    }
}

TEST_F(DemoFolder, HairSegmenterMarksDarkPixelsAsHair) {
    const korvilan::HairSegmenterCNN segmenter;
    cv::Mat crop(256, 256, CV_8UC3, cv::Scalar(150, 170, 210));  // skin
    crop.rowRange(0, 80).setTo(cv::Scalar(30, 40, 60));           // dark hair on top
    cv::Mat mask;
    segmenter.segmentROI(crop, mask, false);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask.rowRange(0, 78) < 250), 0);
    EXPECT_EQ(cv::countNonZero(mask.rowRange(82, 256)), 0);
    // The colour under the mask is the hair's.
    const cv::Scalar colour = korvilan::estimateHairColor(crop, mask, false);
    EXPECT_NEAR(colour[0], 30, 2);
    EXPECT_NEAR(colour[2], 60, 2);
}

TEST_F(DemoFolder, ClassifiersGiveTheirFixedClasses) {
    const cv::Mat p = photo();
    korvilan::FaceDetectorCNN detector;
    korvilan::DANV2Inference landmarksNet;
    std::vector<cv::Point2f> points;
    korvilan::rawImage2landmarksForAvatar(p, detector, landmarksNet, points, nullptr, nullptr, 1.0f);
    ASSERT_EQ(points.size(), 68u);
    Json::Value json;
    korvilan::classifyGender(p, points, json);
    korvilan::classifyRace(p, points, json);
    korvilan::classifyAge(p, points, json);
    EXPECT_EQ(json["gender"].asString(), "male");
    EXPECT_EQ(json["race"].asString(), "white");
    EXPECT_EQ(json["age"].asString(), "not_child");
}

struct LoadedTemplate {
    std::vector<P3> vertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uv;
    std::vector<float> weights;
    std::string textureName;
};

LoadedTemplate loadTemplate(const std::string& name) {
    LoadedTemplate t;
    const std::unique_ptr<korvilan::Resource> r = korvilan::ResourceManager::getInstance()->getResource(name);
    EXPECT_TRUE(r->good()) << name;
    morvane::loadModelFromBinPLY(r->getStream(), &t.vertices, nullptr, &t.faces, &t.uv, &t.textureName, nullptr,
                                 nullptr, &t.weights);
    return t;
}

// How many of the table's landmarks have a face; each must lie where the layout aimed it.
int landmarksNearTheLayout(const std::vector<P3>& landmarks, const HeadTemplate& made, double tolerance) {
    int found = 0;
    for (size_t i = 0; i < 68; ++i) {
        if (std::isnan(landmarks[i].x)) continue;
        ++found;
        EXPECT_LT(cv::norm(landmarks[i] - made.landmarks[i]), tolerance) << "landmark " << i;
    }
    return found;
}

TEST_F(DemoFolder, TemplatesHoldTheLandmarkTableWeightsAtlasAndImages) {
    const HeadTemplate made = demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head);
    for (const char* subtype : {"head/mobile", "bust/mobile"}) {
        SCOPED_TRACE(subtype);
        const std::string folder = std::string("templates/") + subtype + "/";
        const LoadedTemplate full = loadTemplate(folder + "template_full.ply");
        const LoadedTemplate nicp = loadTemplate(folder + "template_nicp.ply");
        EXPECT_GE(full.faces.size(), 14438u);
        ASSERT_EQ(full.vertices.size(), made.vertices.size());
        EXPECT_EQ(full.weights.size(), full.vertices.size());
        EXPECT_EQ(nicp.weights.size(), nicp.vertices.size());
        ASSERT_EQ(full.uv.size(), full.faces.size());
        EXPECT_EQ(full.textureName, "template_full.jpg");
        // Per-corner coordinates inside the atlas; the seam and the eye charts split vertices.
        for (const auto& corners : full.uv)
            for (const auto& c : corners) ASSERT_TRUE(c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1) << c;

        // Every landmark of the built-in table lies on the face where the layout put it.
        std::vector<P3> landmarks;
        getNicpLandmarks(nicp.vertices, nicp.faces, landmarks);
        EXPECT_EQ(landmarksNearTheLayout(landmarks, made, 0.01), 49);

        const cv::Mat texture = image(folder + full.textureName);
        ASSERT_EQ(texture.size(), cv::Size(2048, 2048));
        EXPECT_EQ(texture.type(), CV_8UC3);
        const struct {
            const char* file;
            int type;
        } images[] = {{"template_mask.png", CV_8UC1},
                      {"AO.jpg", CV_8UC3},
                      {"template_skin_blending_mask.jpg", CV_8UC1},
                      {"template_eyes_mask.png", CV_8UC1}};
        for (const auto& i : images) {
            const cv::Mat m = image(folder + i.file);
            EXPECT_EQ(m.size(), texture.size()) << i.file;
            EXPECT_EQ(m.type(), i.type) << i.file;
        }
        const cv::Mat eyes = image(folder + "template_eyes.png");
        EXPECT_EQ(eyes.type(), CV_8UC3);
        // The eye recolouring's base colour is the sclera, drawn around the atlas' eye centres.
        EXPECT_GT(eyes.at<cv::Vec3b>(131, 256)[0], 200);
        const cv::Mat eyesMask = image(folder + "template_eyes_mask.png");
        for (const cv::Point& c : demo_resources::kAtlasEyeCentres) EXPECT_EQ(eyesMask.at<uchar>(c), 255);
    }
    // The head keeps its neck's end at the template; the bust offers three merge levels.
    const LoadedTemplate head = loadTemplate("templates/head/mobile/template_full.ply");
    const LoadedTemplate bust = loadTemplate("templates/bust/mobile/template_full.ply");
    std::set<float> headLevels(head.weights.begin(), head.weights.end());
    std::set<float> bustLevels(bust.weights.begin(), bust.weights.end());
    EXPECT_THAT(headLevels, ElementsAre(-1.f, 1.f));
    EXPECT_THAT(bustLevels, ElementsAre(0.5f, 0.75f, 1.f));
}

TEST_F(DemoFolder, AnimatedFaceTemplatesFitTheLandmarkNumberingAndTheTextureLayout) {
    const std::string folder = "templates/brolt/legacy/";
    const LoadedTemplate full = loadTemplate(folder + "template_full.ply");
    const LoadedTemplate nicp = loadTemplate(folder + "template_nicp.ply");
    // The avatar contours reach vertex 3,449 of the NICP template, the extra edges vertex
    // 7,156 of the full one; numbering A's rows need faces up to 6,208 and no face 7,748.
    EXPECT_GE(nicp.vertices.size(), 3450u);
    EXPECT_GE(nicp.faces.size(), 6209u);
    EXPECT_LE(nicp.faces.size(), 7748u);
    EXPECT_GE(full.vertices.size(), 7157u);
    EXPECT_EQ(nicp.weights.size(), nicp.vertices.size());
    ASSERT_EQ(full.weights.size(), full.vertices.size());

    // Numbering A on the NICP template puts its landmarks where the face layout has them,
    // the absent rows stay NaN (not zero points).
    const HeadTemplate made = demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head);
    std::vector<P3> landmarks;
    mesh2landmarks_new(nicp.vertices, nicp.faces, landmarks, true, false);
    EXPECT_GE(landmarksNearTheLayout(landmarks, made, 0.012), 49);

    // The faces whose vertices all weigh below 0 are the front, and the sampled texels of
    // the mask lie on them.
    const cv::Mat mask = image(folder + "template_mask.png");
    ASSERT_EQ(mask.size(), cv::Size(2048, 2048));
    cv::Mat covered(mask.size(), CV_8UC1, cv::Scalar(0));
    size_t region = 0;
    for (size_t f = 0; f < full.faces.size(); ++f) {
        bool kept = true;
        for (size_t v : full.faces[f]) kept = kept && full.weights[v] < 0;
        if (!kept) continue;
        ++region;
        std::vector<cv::Point> corners;
        for (const auto& c : full.uv[f]) corners.emplace_back(int(c.x * 2048), int(c.y * 2048));
        cv::fillConvexPoly(covered, corners, cv::Scalar(255));
        for (size_t v : full.faces[f]) EXPECT_LT(full.vertices[v].z, demo_resources::kHeadCentreZ);
    }
    EXPECT_GT(region, 1000u);
    cv::Mat sampledOutside = (mask == 255) & (covered == 0);
    // The eye charts' faces are inside the region but painted elsewhere: a few rows at most.
    EXPECT_LT(cv::countNonZero(sampledOutside), cv::countNonZero(mask == 255) / 50);
    for (const char* file : {"template_full.jpg", "AO.jpg"}) {
        const cv::Mat m = image(folder + file);
        EXPECT_EQ(m.size(), mask.size()) << file;
        EXPECT_EQ(m.type(), CV_8UC3) << file;
    }
}

TEST_F(DemoFolder, HeadTemplateFitsAHeadThroughItsLandmarkTable) {
    // A head that is the template grown by 10 % and moved: its landmarks where the table puts
    // them on it. The fit must land the template on that head.
    const LoadedTemplate t = loadTemplate("templates/head/mobile/template_full.ply");
    korvilan::Mesh head;
    for (const P3& v : t.vertices) head.vertices.push_back(v * 1.1f + P3(0.01f, -0.02f, 0.005f));
    head.faces = t.faces;
    std::vector<P3> landmarks;
    getNicpLandmarks(head.vertices, head.faces, landmarks);
    std::vector<P3> loaded;
    korvilan::Mesh fitted;
    runMeshRetopology(head, landmarks, "templates/head/mobile", loaded, fitted,
                      HeadPipelineInternalParameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE));
    ASSERT_EQ(fitted.vertices.size(), head.vertices.size());
    EXPECT_EQ(fitted.parametrization.texture.size(), cv::Size(2048, 2048));
    double error = 0;
    for (size_t i = 0; i < head.vertices.size(); ++i) error += cv::norm(fitted.vertices[i] - head.vertices[i]);
    EXPECT_LT(error / head.vertices.size(), 0.002);
}

TEST_F(DemoFolder, HaircutsFollowTheHeadTemplate) {
    const LoadedTemplate head = loadTemplate("templates/head/mobile/template_full.ply");
    for (const char* name : demo_resources::kDemoHaircuts) {
        SCOPED_TRACE(name);
        const std::string folder = std::string("haircuts/") + name + "/";
        const LoadedTemplate hair = loadTemplate(folder + "mesh.ply");
        ASSERT_GT(hair.faces.size(), 1000u);
        EXPECT_EQ(hair.uv.size(), hair.faces.size());
        // Off the face, outside the head.
        for (const P3& v : hair.vertices) {
            if (v.z < demo_resources::kHeadCentreZ && std::abs(v.x) < 0.04f) {
                ASSERT_LT(v.y, demo_resources::kEyeLevelY);
            }
            ASSERT_GT(cv::norm(v - P3(0, demo_resources::kHeadCentreY, demo_resources::kHeadCentreZ)), 0.05);
        }
        fitting_detail::DeformationData data;
        const std::unique_ptr<korvilan::Resource> r = resource(folder + "data.bin");
        std::istream& stream = r->getStream();
        fitting_detail::readDeformationData(stream, hair.vertices.size(), head.vertices.size(), data);
        EXPECT_EQ(data.anchors.size(), hair.vertices.size());
        EXPECT_EQ(image(folder + "texture.png").type(), CV_8UC4);
    }
    const size_t shortFaces = loadTemplate("haircuts/brolt/short/mesh.ply").faces.size();
    EXPECT_LT(shortFaces, loadTemplate("haircuts/brolt/long/mesh.ply").faces.size());
}

TEST_F(DemoFolder, GltfTemplateHoldsTheSkinnedHeadASkeletonAndAnAnimation) {
    const std::string folder = "templates/head/mobile/";
    std::unique_ptr<korvilan::Resource> gltf = resource(folder + "template.gltf");
    std::unique_ptr<korvilan::Resource> buffer = resource(folder + "buffer.bin");
    std::map<std::string, std::istream*> streams = {{"template.gltf", &gltf->getStream()},
                                                    {"buffer.bin", &buffer->getStream()}};
    korvilan::GltfReader reader("template.gltf", streams);
    std::vector<float> vertices;
    std::vector<std::vector<size_t>> faces;
    korvilan::BonesData bones;
    std::vector<korvilan::Node> nodes;
    std::vector<korvilan::Animation> animations;
    reader.GetMesh(&vertices, &faces, nullptr, nullptr, nullptr, &bones, nullptr, &nodes, &animations);
    const LoadedTemplate head = loadTemplate(folder + "template_full.ply");
    EXPECT_EQ(vertices.size(), 3 * head.vertices.size());
    EXPECT_EQ(faces.size(), head.faces.size());
    EXPECT_EQ(nodes.size(), 6u);
    EXPECT_EQ(bones.joints.size(), 5u);
    EXPECT_EQ(bones.links.size(), head.vertices.size());
    ASSERT_EQ(animations.size(), 1u);
    EXPECT_EQ(animations[0].name, "nod");

    std::unique_ptr<korvilan::Resource> skeleton = resource(folder + "skeleton.bin");
    std::vector<P3> joints;
    std::vector<std::vector<size_t>> pairs;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> indices;
    loadSkeletonData(skeleton->getStream(), joints, pairs, weights, indices);
    EXPECT_EQ(joints.size(), 5u);
    EXPECT_EQ(pairs.size(), 4u);
    ASSERT_EQ(weights.size(), head.vertices.size());
    for (const cv::Vec<float, 4>& w : weights) ASSERT_NEAR(w[0] + w[1] + w[2] + w[3], 1.f, 1e-6);
}

TEST_F(DemoFolder, ListingsOfferTheHaircutsAndTheWrittenSets) {
    for (const char* listing : {"resources_all_head_mobile.json", "resources_all_bust_mobile.json"}) {
        SCOPED_TRACE(listing);
        const std::string subtype = std::string(listing).find("head") != std::string::npos ? "head/mobile" : "bust/mobile";
        std::istringstream all(resource(listing)->extractData());
        std::vector<std::string> haircuts, sets;
        EXPECT_TRUE(getResourcesForPipelineSubtype(all, subtype, &haircuts, &sets));
        EXPECT_THAT(haircuts, ElementsAre("brolt/short", "brolt/long"));
        EXPECT_THAT(sets, ElementsAre("brolt/probe"));
        std::istringstream defaults(resource(listing)->extractData());
        haircuts.clear();
        EXPECT_TRUE(getDefaultResourcesForPipelineSubtype(defaults, subtype, &haircuts, nullptr));
        EXPECT_THAT(haircuts, ElementsAre("brolt/short"));
        // The interface's groups at the top level.
        Json::Value root;
        ASSERT_TRUE(Json::Reader().parse(resource(listing)->extractData(), root));
        EXPECT_EQ(root["haircuts"]["brolt"][1].asString(), "long");
        EXPECT_EQ(root["blendshapes"]["brolt"][0].asString(), "probe");
        EXPECT_TRUE(root["additional_textures"].isObject());
    }
}

}  // namespace

namespace {

// A cascade the tool cannot use fails with its message: never a wait on a FIFO nor a crash in
// OpenCV's XML parser on a cut file.
TEST(DemoFolderPhotoFaceBox, UnusableCascadeThrows) {
    testing_support::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    dir.write("cut.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade>\n  <stageType>BOO");
    dir.write("empty.xml", "");
    const cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(90, 100, 110));
    for (const std::string name : {"missing.xml", "fifo.xml", "cut.xml", "empty.xml", ""}) {
        try {
            demo_resources::photoFaceBox(photo, dir.file(name));
            ADD_FAILURE() << name << " loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("cannot load the face cascade")) << name;
        }
    }
}

// The folder made for a real photo: its face networks find that photo's face, the pipeline's
// consistency threshold keeps their landmarks, and the segmenter finds hair above the face.
TEST(DemoFolderOnAPhoto, FindsTheFaceItsLandmarksAndHair) {
#if !defined(PLENMOR_ASTRONAUT_PHOTO) || !defined(PLENMOR_FACE_CASCADE)
    GTEST_SKIP() << "python3-skimage or opencv-data missing";
#else
    cv::Mat photo = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    const double scale = 960.0 / std::min(photo.rows, photo.cols);  // the pipeline's photo size
    cv::resize(photo, photo, cv::Size(), scale, scale, cv::INTER_CUBIC);
    cv::Rect haar;
    const demo_resources::DetectionRow box = demo_resources::photoFaceBox(photo, PLENMOR_FACE_CASCADE, &haar);
    testing_support::TempDir dir;
    {
        demo_resources::ResourceFolderWriter writer(dir.path());
        demo_resources::writeFaceAnalysis(writer, box);
        demo_resources::writeHairSegmenter(writer);
    }
    korvilan::ScopedResourceManager store(std::make_unique<korvilan::ResourceManagerFilesystem>(
        dir.path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    korvilan::FaceDetectorCNN detector;
    korvilan::DANV2Inference landmarksNet;
    std::vector<cv::Point2f> landmarks;
    korvilan::rawImage2landmarksForAvatar(photo, detector, landmarksNet, landmarks, nullptr, nullptr, 1.0f);
    ASSERT_EQ(landmarks.size(), 68u);
    for (int i : {30, 36, 45, 48, 54}) EXPECT_TRUE(haar.contains(landmarks[size_t(i)])) << i;

    const korvilan::HairSegmenterCNN segmenter;
    cv::Mat crop, mask;
    segmenter.segment(photo, landmarks, crop, mask, nullptr, false);
    const cv::Scalar hair = korvilan::estimateHairColor(crop, mask, true);
    EXPECT_GE(hair[0], 0) << "no hair found";
    EXPECT_GT(hair[2], hair[0]) << "the astronaut's hair is brown: " << hair;
#endif
}

}  // namespace
