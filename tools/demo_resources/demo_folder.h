// The demo resource folder: placeholder networks whose weights give known, plausible outputs,
// synthetic head templates, haircuts, a glTF template and the listings, stored through the
// library's encrypted policy under the names the pipeline reads. Real networks and templates
// are trained elsewhere and dropped into the same layout.
#pragma once

#include "demo_resources/face_network_files.h"
#include "demo_resources/head_template.h"
#include "foundation/resources/resource_manager.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace demo_resources {

// Stores resources into a folder through a filesystem store (the library's encrypted,
// compressing policy by default), each from a file staged in a temporary folder of its own.
class ResourceFolderWriter {
public:
    // Creates `root` when missing. Null policy: ResourcePolicyEncrypted with default keys.
    explicit ResourceFolderWriter(const std::string& root, korvilan::ResourcePolicy* policy = nullptr);
    ~ResourceFolderWriter();
    ResourceFolderWriter(const ResourceFolderWriter&) = delete;
    ResourceFolderWriter& operator=(const ResourceFolderWriter&) = delete;

    // Each throws std::runtime_error when the resource cannot be stored.
    void put(const std::string& name, const std::string& bytes);
    void putFile(const std::string& name, const std::string& file);
    // Encoded by the name's extension (".png", ".jpg").
    void putImage(const std::string& name, const cv::Mat& image);

    // A fresh path in the staging folder for writers that take a file name.
    std::string stagingPath(const std::string& fileName);
    korvilan::ResourceManager& store() { return *store_; }
    // Every logical name stored so far, in order.
    const std::vector<std::string>& names() const { return names_; }

private:
    std::unique_ptr<korvilan::ResourceManagerFilesystem> store_;
    std::string staging_;
    int staged_ = 0;
    std::vector<std::string> names_;
};

// The detector's confidence. The stand-in landmark stages follow the face square, so their
// landmarks spread over the consistency check's jittered squares by pixels where a trained
// network's stay put; the check scales its score by the confidence, and this one keeps faces
// of any size above the pipeline's threshold of 1.
constexpr float kDetectorConfidence = 10000.f;

struct DemoFolderOptions {
    // The detector's one box, as fractions of the photo: centred unless a face was found.
    DetectionRow faceBox{kDetectorConfidence, 0.3f, 0.3f, 0.7f, 0.7f};
    // Writes blendshape sets for the head template and returns the names the listings offer
    // ("brolt/<set>"); none when empty.
    std::function<std::vector<std::string>(ResourceFolderWriter&, const HeadTemplate&)> blendshapeSets;
};

// The head network's final biases (multipliers, hair mask, bald and full geometry planes):
// multipliers 1, hair mask 0.9, a bald radius of 0.1 m and hair 1.5 cm above it.
extern const float kHeadNetworkGeometryBias[4];
// The resource haircuts the folder holds, by listed name.
extern const char* const kDemoHaircuts[2];

// The detector row of the largest frontal face that OpenCV's cascade at `cascadePath` finds
// on the BGR photo (`face`, when given, gets it in pixels). An unloadable cascade or a photo
// without a face throws std::runtime_error.
DetectionRow photoFaceBox(const cv::Mat& photo, const std::string& cascadePath, cv::Rect* face = nullptr);

// Writes the whole folder.
void writeDemoFolder(ResourceFolderWriter& out, const DemoFolderOptions& options);

// The parts, for tests and for tools that write only some of them.
void writeFaceAnalysis(ResourceFolderWriter& out, const DetectionRow& faceBox);
void writeHeadNetwork(ResourceFolderWriter& out);
void writeHairSegmenter(ResourceFolderWriter& out);
void writeClassifiers(ResourceFolderWriter& out);
// A template folder ("templates/<subtype>") with its meshes, images and, for the head, the
// glTF template.
void writeTemplateFolder(ResourceFolderWriter& out, const std::string& subtype, const HeadTemplate& head,
                         bool withGltf);
// The animated-face pipeline's template folder: "template_full.ply" (`full`, its texture,
// mask, AO and skin blending mask) and "template_nicp.ply" (`nicp`).
void writeAnimatedFaceTemplateFolder(ResourceFolderWriter& out, const std::string& subtype, const HeadTemplate& full,
                                     const HeadTemplate& nicp);
// The animated-face subtype whose templates the whole folder holds.
inline constexpr char kAnimatedFaceSubtype[] = "brolt/legacy";
void writeHaircuts(ResourceFolderWriter& out, const HeadTemplate& head);
void writeListings(ResourceFolderWriter& out, const std::vector<std::string>& blendshapeSets);

}  // namespace demo_resources
