#include "demo_resources/demo_folder.h"

#include "core/params/resource_names.h"
#include "demo_resources/demo_haircuts.h"
#include "demo_resources/template_gltf.h"
#include "face/landmarks/canonical_landmarks.h"
#include "fitting/deformation_data/deformation_data.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"
#include "io/binary_ply.h"
#include "network_fixtures/hair_network_fixtures.h"
#include "network_fixtures/head_network_fixture.h"

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace demo_resources {

namespace fs = std::filesystem;
namespace names = resourceNames;

// atanh of the planes' values before the network's output transforms: multiplier
// tanh(b) + 1 = 1; mask (tanh(b) + 1) / 2 = 0.9; bald geometry (tanh(b) + 1) / 2 = 0.3, a radius
// of 0.1 m once the pipeline scales it by 1/3; full geometry 0.045 above it at that mask.
const float kHeadNetworkGeometryBias[4] = {0.f, 1.0986123f, -0.4236489f, -1.5062980f};
const char* const kDemoHaircuts[2] = {"brolt/short", "brolt/long"};

namespace {

// Channel widths of the placeholder networks: the least their wirings need, so they load
// and run fast.
constexpr int kHeadWidth = 3;
constexpr int kSegmenterWidth = 2;
constexpr int kSegmenterCrop = 256;
constexpr int kLandmarkStageResolution = 64;
constexpr int kClassifierFrame = 224;
// The segmenter's mask is 2.5 - 2 * red / 127.5: above 250/255 (hair) where the red byte is
// below 97, dark pixels.
constexpr float kSegmenterGain = -2.f, kSegmenterOffset = 2.5f;

std::string join(std::initializer_list<std::string> parts) {
    std::string path;
    for (const std::string& p : parts) path = path.empty() ? p : pathJoin(path, p);
    return path;
}

std::string jsonText(const Json::Value& value) { return Json::StyledWriter().write(value); }

Json::Value stringArray(const std::vector<std::string>& values) {
    Json::Value array(Json::arrayValue);
    for (const std::string& v : values) array.append(v);
    return array;
}

// "brolt/x" -> group "brolt", name "x".
void addToGroups(Json::Value& groups, const std::string& listed) {
    const size_t slash = listed.find('/');
    if (slash == std::string::npos) throw std::invalid_argument("listed name without a group: " + listed);
    groups[listed.substr(0, slash)].append(listed.substr(slash + 1));
}

void saveMesh(const std::string& path, const std::vector<cv::Point3_<float>>& vertices,
              const std::vector<std::vector<size_t>>& faces, const std::vector<std::vector<cv::Point_<double>>>* uv,
              const std::string& textureName, const std::vector<float>* weights) {
    morvane::saveModelToBinPLY(path, &vertices, nullptr, &faces, uv, textureName, nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, nullptr, weights);
}

}  // namespace

ResourceFolderWriter::ResourceFolderWriter(const std::string& root, korvilan::ResourcePolicy* policy) {
    fs::create_directories(root);
    if (!policy) policy = new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true);
    store_ = std::make_unique<korvilan::ResourceManagerFilesystem>(root, policy);
    std::string pattern = (fs::temp_directory_path() / "plenmor_demo_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a staging folder in " + pattern);
    staging_ = pattern;
}

ResourceFolderWriter::~ResourceFolderWriter() {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
}

std::string ResourceFolderWriter::stagingPath(const std::string& fileName) {
    const fs::path folder = fs::path(staging_) / std::to_string(staged_++);
    fs::create_directories(folder);
    return (folder / fileName).string();
}

void ResourceFolderWriter::putFile(const std::string& name, const std::string& file) {
    if (!store_->putResource(name, file)) throw std::runtime_error("cannot store resource " + name);
    names_.push_back(name);
}

void ResourceFolderWriter::put(const std::string& name, const std::string& bytes) {
    const std::string file = stagingPath("resource.bin");
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot stage resource " + name);
    putFile(name, file);
}

void ResourceFolderWriter::putImage(const std::string& name, const cv::Mat& image) {
    const std::string extension = fs::path(name).extension().string();
    std::vector<uchar> bytes;
    const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 95};
    if (!cv::imencode(extension, image, bytes, extension == ".jpg" ? quality : std::vector<int>())) {
        throw std::runtime_error("cannot encode image " + name);
    }
    put(name, std::string(bytes.begin(), bytes.end()));
}

DetectionRow photoFaceBox(const cv::Mat& photo, const std::string& cascadePath, cv::Rect* face) {
    // Parsed through the library's guarded reader: CascadeClassifier::load would wait on a FIFO
    // and OpenCV's XML parser crashes on a cut file.
    cv::CascadeClassifier cascade;
    bool loaded = false;
    try {
        const cv::FileStorage storage = openStorageForReading(cascadePath);
        loaded = storage.isOpened() && cascade.read(storage.getFirstTopLevelNode());
    } catch (const cv::Exception&) {
    }
    if (!loaded) {
        throw std::runtime_error("cannot load the face cascade " + cascadePath + " (Debian package opencv-data)");
    }
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> faces;
    const int smallest = std::max(24, std::min(photo.cols, photo.rows) / 10);
    cascade.detectMultiScale(grey, faces, 1.1, 5, 0, cv::Size(smallest, smallest));
    if (faces.empty()) throw std::runtime_error("no face found on the photo");
    const cv::Rect largest = *std::max_element(
        faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
    if (face) *face = largest;
    const float w = float(photo.cols), h = float(photo.rows);
    return {kDetectorConfidence, largest.x / w, largest.y / h, largest.br().x / w, largest.br().y / h};
}

void writeFaceAnalysis(ResourceFolderWriter& out, const DetectionRow& faceBox) {
    const std::string folder = names::faceAnalysisFolder;
    out.put(pathJoin(folder, names::faceDetector), fixedBoxDetector({faceBox}));
    const LandmarkModelFiles model = zeroOffsetLandmarkModel(kLandmarkStageResolution, kLandmarkStageResolution);
    out.put(pathJoin(folder, names::danv2Stage1), model.stage0);
    out.put(pathJoin(folder, names::danv2MeanShape1), model.meanShape0);
    out.put(pathJoin(folder, names::danv2Config1), model.config0);
    out.put(pathJoin(folder, names::danv2Stage2), model.stage1);
    out.put(pathJoin(folder, names::danv2MeanShape2), model.meanShape1);
    out.put(pathJoin(folder, names::danv2Config2), model.config1);
}

void writeHeadNetwork(ResourceFolderWriter& out) {
    network_fixtures::Network net = network_fixtures::headNetwork(network_fixtures::uniformHeadWidths(kHeadWidth));
    network_fixtures::setHeadWiring(net, kHeadNetworkGeometryBias);
    out.put(join({names::deepLearningFolder, "net.bin"}), network_fixtures::networkBytes(net, 0));
}

void writeHairSegmenter(ResourceFolderWriter& out) {
    network_fixtures::Network net =
        network_fixtures::segmenterNetwork(network_fixtures::uniformSegmenterWidths(kSegmenterWidth, kSegmenterCrop));
    network_fixtures::setSegmenterWiring(net, kSegmenterGain);
    net.back().bias[0] = kSegmenterOffset;
    const std::string folder = join({names::hairResourcesFolder, names::hairSegmentationFolder});
    out.put(join({folder, names::hairNetworkFolder, names::hairNetwork}), network_fixtures::networkBytes(net, 0));
    const cv::Mat canonic = korvilan::getCanonicLandmarks_head(cv::Size(kSegmenterCrop, kSegmenterCrop));
    out.put(pathJoin(folder, names::hairCanonicLandmarks), canonicLandmarksText(kSegmenterCrop, kSegmenterCrop, canonic));
}

void writeClassifiers(ResourceFolderWriter& out) {
    const cv::Mat canonic = korvilan::getCanonicLandmarks_face(cv::Size(kClassifierFrame, kClassifierFrame));
    const std::string landmarks = canonicLandmarksText(kClassifierFrame, kClassifierFrame, canonic);
    // Fixed scores: male, white, not a child.
    out.put(join({names::genderClassificationFolder, names::genderNetworkFolder, names::genderNetwork}),
            attributeClassifier({0.2f, 0.8f}));
    out.put(pathJoin(names::genderClassificationFolder, names::genderCanonicLandmarks), landmarks);
    out.put(join({names::raceClassificationFolder, names::raceNetworkFolder, names::raceNetwork}),
            attributeClassifier({0.7f, 0.15f, 0.15f}));
    out.put(join({names::ageClassificationFolder, names::ageNetworkFolder, names::ageNetwork}),
            attributeClassifier({0.1f, 0.9f}));
    out.put(pathJoin(names::ageClassificationFolder, names::ageCanonicLandmarks), landmarks);
}

void writeTemplateFolder(ResourceFolderWriter& out, const std::string& subtype, const HeadTemplate& head,
                         bool withGltf) {
    const std::string folder = pathJoin(names::templatesFolder, subtype);
    const std::string textureName = "template_full.jpg";
    std::vector<std::vector<cv::Point_<double>>> uv = head.uv;
    for (auto& corners : uv)
        for (cv::Point_<double>& c : corners) c *= 1.0 / kAtlasSize;
    const std::string full = out.stagingPath(names::templateFull);
    saveMesh(full, head.vertices, head.faces, &uv, textureName, &head.weights);
    out.putFile(pathJoin(folder, names::templateFull), full);
    // The fit follows the whole surface.
    const std::vector<float> nicpWeights(head.vertices.size(), 1.f);
    const std::string nicp = out.stagingPath(names::templateNicp);
    saveMesh(nicp, head.vertices, head.faces, nullptr, "", &nicpWeights);
    out.putFile(pathJoin(folder, names::templateNicp), nicp);

    out.putImage(pathJoin(folder, textureName), head.texture);
    out.putImage(pathJoin(folder, names::templateMask), head.mask);
    out.putImage(pathJoin(folder, names::templateAmbientOcclusion), head.ambientOcclusion);
    out.putImage(pathJoin(folder, names::templateSkinBlendingMask), head.skinBlendingMask);
    out.putImage(pathJoin(folder, names::templateEyes), head.eyes);
    out.putImage(pathJoin(folder, names::templateEyesMask), head.eyesMask);
    if (!withGltf) return;
    const std::string gltf = out.stagingPath(names::templateGltf);
    const std::string buffer = fs::path(gltf).replace_filename(names::templateGltfBuffer).string();
    const std::string skeleton = fs::path(gltf).replace_filename(names::templateSkeleton).string();
    writeTemplateGltf(head, gltf, buffer, skeleton);
    out.putFile(pathJoin(folder, names::templateGltf), gltf);
    out.putFile(pathJoin(folder, names::templateGltfBuffer), buffer);
    out.putFile(pathJoin(folder, names::templateSkeleton), skeleton);
}

void writeAnimatedFaceTemplateFolder(ResourceFolderWriter& out, const std::string& subtype, const HeadTemplate& full,
                                     const HeadTemplate& nicp) {
    const std::string folder = pathJoin(names::templatesFolder, subtype);
    const std::string textureName = "template_full.jpg";
    std::vector<std::vector<cv::Point_<double>>> uv = full.uv;
    for (auto& corners : uv)
        for (cv::Point_<double>& c : corners) c *= 1.0 / kAtlasSize;
    const std::string fullPath = out.stagingPath(names::templateFull);
    saveMesh(fullPath, full.vertices, full.faces, &uv, textureName, &full.weights);
    out.putFile(pathJoin(folder, names::templateFull), fullPath);
    const std::string nicpPath = out.stagingPath(names::templateNicp);
    saveMesh(nicpPath, nicp.vertices, nicp.faces, nullptr, "", &nicp.weights);
    out.putFile(pathJoin(folder, names::templateNicp), nicpPath);
    out.putImage(pathJoin(folder, textureName), full.texture);
    out.putImage(pathJoin(folder, names::templateMask), full.mask);
    out.putImage(pathJoin(folder, names::templateAmbientOcclusion), full.ambientOcclusion);
    out.putImage(pathJoin(folder, names::templateSkinBlendingMask), full.skinBlendingMask);
}

void writeHaircuts(ResourceFolderWriter& out, const HeadTemplate& head) {
    // Short: down to the ears at the back; long: to the nape.
    const float hairlines[2] = {kHeadCentreY + 0.015f, kHeadCentreY + 0.09f};
    const float thickness[2] = {0.006f, 0.012f};
    for (int i = 0; i < 2; ++i) {
        const HaircutMesh hair = makeHaircut(head, hairlines[i], thickness[i]);
        const std::string folder = pathJoin(names::haircutsFolder, kDemoHaircuts[i]);
        const std::string mesh = out.stagingPath(names::haircutMesh);
        saveMesh(mesh, hair.vertices, hair.faces, &hair.uv, names::haircutTexture, nullptr);
        out.putFile(pathJoin(folder, names::haircutMesh), mesh);
        const std::string data = out.stagingPath(names::haircutData);
        transferTransformPrepareData(head.vertices, hair.vertices, hair.faces, data);
        out.putFile(pathJoin(folder, names::haircutData), data);
        out.putImage(pathJoin(folder, names::haircutTexture), hair.texture);
    }
}

void writeListings(ResourceFolderWriter& out, const std::vector<std::string>& blendshapeSets) {
    const std::vector<std::string> haircuts(std::begin(kDemoHaircuts), std::end(kDemoHaircuts));
    for (const char* subtype : {"head/mobile", "bust/mobile"}) {
        // The interface's listing (groups at the top) and the per-subtype form beside it.
        Json::Value listing(Json::objectValue);
        Json::Value& haircutGroups = listing[names::haircutsFolder] = Json::Value(Json::objectValue);
        Json::Value& setGroups = listing[names::blendshapesFolder] = Json::Value(Json::objectValue);
        listing[names::additionalTexturesFolder] = Json::Value(Json::objectValue);
        for (const std::string& h : haircuts) addToGroups(haircutGroups, h);
        for (const std::string& s : blendshapeSets) addToGroups(setGroups, s);
        Json::Value subtypeListing(Json::objectValue);
        subtypeListing[names::haircutsFolder] = haircutGroups;
        subtypeListing[names::haircutsFolder]["default"] = stringArray({haircuts.front()});
        subtypeListing[names::blendshapesFolder] = setGroups;
        subtypeListing[names::blendshapesFolder]["default"] = stringArray(blendshapeSets);
        const std::string path = subtype;
        listing[path.substr(0, path.find('/'))][path.substr(path.find('/') + 1)] = subtypeListing;
        out.put(path == "head/mobile" ? names::resourcesAllHeadMobile : names::resourcesAllBustMobile,
                jsonText(listing));
    }
}

void writeDemoFolder(ResourceFolderWriter& out, const DemoFolderOptions& options) {
    writeFaceAnalysis(out, options.faceBox);
    writeHeadNetwork(out);
    writeHairSegmenter(out);
    writeClassifiers(out);
    const HeadTemplate head = makeHeadTemplate(TemplateKind::head);
    writeTemplateFolder(out, "head/mobile", head, true);
    writeTemplateFolder(out, "bust/mobile", makeHeadTemplate(TemplateKind::bust), false);
    writeAnimatedFaceTemplateFolder(out, kAnimatedFaceSubtype, makeHeadTemplate(TemplateKind::animatedFace),
                                    makeAnimatedFaceNicpTemplate());
    writeHaircuts(out, head);
    const std::vector<std::string> sets =
        options.blendshapeSets ? options.blendshapeSets(out, head) : std::vector<std::string>();
    writeListings(out, sets);
}

}  // namespace demo_resources
