#include "demo_resources/face_network_files.h"

#include "face/landmarks/canonical_landmarks.h"

#include <opencv2/dnn.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace demo_resources {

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

cv::Mat rowValues(const DetectionRow& r) { return (cv::Mat_<float>(1, 7) << 0, 1, r.confidence, r.left, r.top, r.right, r.bottom); }

// A file of its own in the temporary folder, removed when it goes.
class TempFile {
public:
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/plenmor_net_XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + path_);
        close(fd);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::string networkFileBytes(const korvilan::DnnNet& net) {
    const TempFile file;
    if (!net.write(file.path().c_str(), 0)) throw std::runtime_error("cannot write " + file.path());
    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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

std::string canonicLandmarksText(float width, float height, const cv::Mat& landmarks) {
    std::ostringstream text;
    text.precision(9);
    text << width << " " << height << "\n";
    return text.str() + meanShapeText(landmarks);
}

}  // namespace demo_resources
