#include "support/face_networks.h"

#include "core/params/resource_names.h"
#include "face/landmarks/canonical_landmarks.h"
#include "support/temp_dir.h"

#include <opencv2/dnn.hpp>

#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

int addAfter(korvilan::DnnNet& net, int from, int fromOutput, const std::string& name, const std::string& type,
             const cv::dnn::LayerParams& params) {
    const int id = net.addLayer(name, type, params);
    net.connect(from, fromOutput, id, 0);
    return id;
}

cv::dnn::LayerParams globalPooling() {
    cv::dnn::LayerParams p;
    p.set("pool", "ave");
    p.set("global_pooling", true);
    return p;
}

cv::dnn::LayerParams innerProduct(const cv::Mat& weights, const cv::Mat& bias) {
    cv::dnn::LayerParams p;
    p.set("num_output", weights.rows);
    p.set("bias_term", true);
    p.blobs.push_back(weights.clone());
    p.blobs.push_back(bias.reshape(1, 1).clone());
    return p;
}

// Detector rows as the output "detection_out", 1 x 1 x N x 7, after `from`.
void detectionOutput(korvilan::DnnNet& net, int from, int rows) {
    cv::dnn::LayerParams p;
    const int dims[] = {1, 1, rows, 7};
    p.set("dim", cv::dnn::DictValue::arrayInt(dims, 4));
    addAfter(net, from, 0, "detection_out", "Reshape", p);
}

std::string hairResource(const char* network, const char* file) {
    return std::string(resourceNames::hairResourcesFolder) + "/" + network + "/" + file;
}

cv::Mat rowValues(const DetectionRow& r) { return (cv::Mat_<float>(1, 7) << 0, 1, r.confidence, r.left, r.top, r.right, r.bottom); }

}  // namespace

std::string networkFileBytes(const korvilan::DnnNet& net) {
    TempDir dir;
    const std::string path = dir.file("net.bin");
    if (!net.write(path.c_str(), 0)) throw std::runtime_error("cannot write " + path);
    return TempDir::read(path);
}

std::string fixedBoxDetector(const std::vector<DetectionRow>& rows) {
    if (rows.empty()) throw std::invalid_argument("fixedBoxDetector needs a row");
    korvilan::DnnNet net;
    net.setInputsNames({"data"});
    const int pool = addAfter(net, 0, 0, "pool", "Pooling", globalPooling());
    cv::Mat bias;
    for (const DetectionRow& r : rows) bias.push_back(rowValues(r));
    const int n = static_cast<int>(rows.size());
    const int fc = addAfter(net, pool, 0, "rows", "InnerProduct",
                            innerProduct(cv::Mat::zeros(7 * n, 3, CV_32F), bias.reshape(1, 1)));
    detectionOutput(net, fc, n);
    return networkFileBytes(net);
}

std::string bandDetector(const DetectionRow& box, float gain) {
    korvilan::DnnNet net;
    net.setInputsNames({"data"});
    // Three horizontal strips of the 300 x 300 input per channel: top, middle, bottom.
    cv::dnn::LayerParams strips;
    strips.set("pool", "ave");
    strips.set("kernel_h", 100);
    strips.set("kernel_w", 300);
    strips.set("stride_h", 100);
    strips.set("stride_w", 300);
    const int pool = addAfter(net, 0, 0, "strips", "Pooling", strips);
    cv::Mat weights = cv::Mat::zeros(7, 9, CV_32F);
    for (int c = 0; c < 3; ++c) {
        weights.at<float>(2, 3 * c) = gain / (3 * 255.0f);
        weights.at<float>(2, 3 * c + 2) = -gain / (3 * 255.0f);
    }
    DetectionRow row = box;
    row.confidence = 0;
    const int fc = addAfter(net, pool, 0, "rows", "InnerProduct", innerProduct(weights, rowValues(row)));
    detectionOutput(net, fc, 1);
    return networkFileBytes(net);
}

cv::Mat bandPhoto(const cv::Size& size) {
    cv::Mat photo(size, CV_8UC3, cv::Scalar::all(40));
    photo.rowRange(0, size.height / 5).setTo(cv::Scalar::all(255));
    return photo;
}

std::string landmarkStage(bool heatMapInput, const cv::Mat& bias, const cv::Mat& imageWeights) {
    korvilan::DnnNet net;
    net.setInputsNames(heatMapInput ? std::vector<cv::String>{"Image", "HeatMap"} : std::vector<cv::String>{"Image"});
    int features = addAfter(net, 0, 0, "image_pool", "Pooling", globalPooling());
    const int inputs = heatMapInput ? 4 : 3;
    if (heatMapInput) {
        const int heat = addAfter(net, 0, 1, "heat_pool", "Pooling", globalPooling());
        cv::dnn::LayerParams concat;
        concat.set("axis", 1);
        const int joined = net.addLayer("features", "Concat", concat);
        net.connect(features, 0, joined, 0);
        net.connect(heat, 0, joined, 1);
        features = joined;
    }
    cv::Mat weights = cv::Mat::zeros(136, inputs, CV_32F);
    if (!imageWeights.empty()) imageWeights.copyTo(weights.colRange(0, 3));
    const cv::Mat offsets = bias.empty() ? cv::Mat::zeros(1, 136, CV_32F) : bias;
    addAfter(net, features, 0, "offsets", "InnerProduct", innerProduct(weights, offsets));
    return networkFileBytes(net);
}

cv::Mat stageMeanShape(int resolution) { return korvilan::getCanonicLandmarks_face(cv::Size(resolution, resolution)); }

std::string meanShapeText(const cv::Mat& shape) {
    std::ostringstream text;
    text.precision(9);
    for (int i = 0; i < shape.rows; ++i) text << shape.at<float>(i, 0) << " " << shape.at<float>(i, 1) << "\n";
    return text.str();
}

std::string stageConfig(int resolution) { return "{\"resolution\": " + std::to_string(resolution) + "}"; }

LandmarkModelFiles zeroOffsetLandmarkModel(int resolution0, int resolution1) {
    return {landmarkStage(false), meanShapeText(stageMeanShape(resolution0)), stageConfig(resolution0),
            landmarkStage(true),  meanShapeText(stageMeanShape(resolution1)), stageConfig(resolution1)};
}

void putLandmarkModel(const TempResourceFolder& folder, const LandmarkModelFiles& files) {
    namespace names = resourceNames;
    const std::string base = std::string(names::faceAnalysisFolder) + "/";
    folder.put(base + names::danv2Stage1, files.stage0);
    folder.put(base + names::danv2MeanShape1, files.meanShape0);
    folder.put(base + names::danv2Config1, files.config0);
    folder.put(base + names::danv2Stage2, files.stage1);
    folder.put(base + names::danv2MeanShape2, files.meanShape1);
    folder.put(base + names::danv2Config2, files.config1);
}

void putDetector(const TempResourceFolder& folder, const std::string& networkBytes) {
    folder.put(std::string(resourceNames::faceAnalysisFolder) + "/" + resourceNames::faceDetector, networkBytes);
}

std::string attributeClassifier(const std::vector<float>& outputs, const cv::Mat& channelWeights) {
    if (outputs.empty()) throw std::invalid_argument("attributeClassifier needs an output");
    korvilan::DnnNet net;
    net.setInputsNames({"input_1"});
    const int pool = addAfter(net, 0, 0, "pool", "Pooling", globalPooling());
    const int n = static_cast<int>(outputs.size());
    const cv::Mat weights = channelWeights.empty() ? cv::Mat::zeros(n, 3, CV_32F) : channelWeights;
    addAfter(net, pool, 0, "scores", "InnerProduct", innerProduct(weights, cv::Mat(outputs, true).reshape(1, 1)));
    return networkFileBytes(net);
}

std::vector<cv::Point2f> landmarkPoints(const cv::Mat& landmarks) {
    const cv::Mat_<float> m = landmarks;
    std::vector<cv::Point2f> points;
    for (int i = 0; i < m.rows; ++i) points.emplace_back(m(i, 0), m(i, 1));
    return points;
}

std::string canonicLandmarksText(float width, float height, const cv::Mat& landmarks) {
    std::ostringstream text;
    text.precision(9);
    text << width << " " << height << "\n";
    return text.str() + meanShapeText(landmarks);
}

void putAttributeClassifier(const TempResourceFolder& folder, const std::string& classifierFolder,
                            const std::string& networkBytes, const std::string& canonicLandmarks) {
    // The three classifiers name their network folder and files alike.
    folder.put(classifierFolder + "/" + resourceNames::raceNetworkFolder + "/" + resourceNames::raceNetwork,
               networkBytes);
    if (!canonicLandmarks.empty())
        folder.put(classifierFolder + "/" + resourceNames::ageCanonicLandmarks, canonicLandmarks);
}

void putHairSegmenter(const TempResourceFolder& folder, const std::string& networkBytes,
                      const std::string& canonicLandmarks) {
    const char* seg = resourceNames::hairSegmentationFolder;
    folder.put(hairResource(seg, resourceNames::hairNetworkFolder) + "/" + resourceNames::hairNetwork, networkBytes);
    folder.put(hairResource(seg, resourceNames::hairCanonicLandmarks), canonicLandmarks);
}

void putHairClassifier(const TempResourceFolder& folder, const std::string& networkBytes,
                       const std::string& haircutDictionary) {
    const char* cls = resourceNames::hairClassificationFolder;
    folder.put(hairResource(cls, resourceNames::hairNetworkFolder) + "/" + resourceNames::hairNetwork, networkBytes);
    folder.put(hairResource(cls, resourceNames::hairClassesList), haircutDictionary);
}

}  // namespace testing_support
