// The network manager: runs a named model of a call configuration on images and returns its
// outputs by key. The one implementation reads the model from the resource store in the
// binary network format on every call and runs it on OpenCV's dnn module.
//
//   korvilan::DnnConfig config;
//   config.modelName = "geometry";
//   std::map<std::string, cv::Mat> out;
//   manager->dnnPredict(std::vector<cv::Mat>{crop}, config, out);  // out["fov"], out["scores"]
#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvilan {

// One network call. Only modelName, inputs, modelFiles, inputLayers and outputLayers are read
// by the dnn-module manager; the defaults describe a model "geometry", not the default name.
struct DnnConfig {
    DnnConfig();

    std::string serverAddress;  // a remote inference server, for managers that use one
    std::string modelName;      // "texture"
    std::string method;         // "predict"
    std::vector<std::string> inputs;  // input keys, one per image: {"inputs"}
    float scale;                      // 1/255
    std::map<std::string, std::string> modelFiles;  // model -> resource name
    std::map<std::string, std::map<std::string, std::string>> inputLayers;   // model -> key -> layer
    std::map<std::string, std::map<std::string, std::string>> outputLayers;  // model -> key -> layer
};

class DnnManager {
public:
    virtual ~DnnManager() = default;
    // The first output, in ascending key order, of the list form on one image (sharing its
    // data). A configuration without output keys raises cv::Exception -204.
    virtual void dnnPredict(const cv::Mat& input, const DnnConfig& config, cv::Mat& output);
    // One entry per configured output key of config.modelName; entries of other keys stay.
    virtual void dnnPredict(const std::vector<cv::Mat>& inputs, const DnnConfig& config,
                            std::map<std::string, cv::Mat>& outputs) = 0;
    // Does nothing.
    virtual void preloadModel(const std::string& model, const std::string& path);
};

// A new manager on the dnn module, owned by the caller.
DnnManager* createDnnManager();

}  // namespace korvilan

// Reads the model file of config.modelName from the store's current instance into a fresh
// network; feeds image i, as a 1 x C x H x W blob of its unscaled values with the first and
// third channels swapped, to the layer of input key i; runs one forward pass for the last
// layer and every configured output layer; and gives each output key its layer's blob, or the
// transposed final output for an empty layer name. Logs "opencv inference time: <s>s".
//
// A model without a model file, input or output map, an image without input key, or more
// images than keys raise cv::Exception -204 (or -211 for the count) before any output is
// added. Malformed model bytes raise the reader's -211; a model without layers gives the dnn
// module's "Requested blob \"<layer>\" not found" (-204) at the first input; an output layer
// the network lacks raises "Requested blob not found" (-204) with the earlier keys already in
// `outputs`.
class DnnManagerOpenCV : public korvilan::DnnManager {
public:
    using korvilan::DnnManager::dnnPredict;
    void dnnPredict(const std::vector<cv::Mat>& inputs, const korvilan::DnnConfig& config,
                    std::map<std::string, cv::Mat>& outputs) override;
};
