/*
 * Runs one configured model per call: it resolves the configuration's names, reads the network
 * from the resource store, feeds the images, makes one forward pass and collects the outputs by
 * key. The single-image form goes through the virtual list form, so a derived manager need only
 * supply that one. No network is kept between calls.
 */
#include "nn/manager/dnn_manager.h"

#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"
#include "nn/dnn/dnn_net.h"

#include <opencv2/dnn.hpp>

namespace korvilan {

namespace {

// The configuration defaults, in one place.
constexpr char kDefaultServerAddress[] = "127.0.0.1:8500";
constexpr char kDefaultModelName[] = "texture";
constexpr char kDefaultMethod[] = "predict";
constexpr char kDefaultInputKey[] = "inputs";
constexpr float kDefaultScale = 1.f / 255.f;
constexpr char kGeometryModel[] = "geometry";
constexpr char kGeometryModelFile[] = "geometry_model.bin";
constexpr char kGeometryInputLayer[] = "input_1";
constexpr char kGeometryFovKey[] = "fov";
constexpr char kGeometryFovLayer[] = "dense_fov/MatMul";
constexpr char kGeometryScoresKey[] = "scores";

// map.at(key), or cv::Exception -204 naming what is missing.
template <typename Map>
const typename Map::mapped_type& configured(const Map& map, const std::string& key, const std::string& what) {
    const auto it = map.find(key);
    // A default DnnConfig names the model "texture" but maps only "geometry", so running it
    // unchanged ends here with: The model file of model "texture" is not configured.
    if (it == map.end()) CV_Error(cv::Error::StsObjectNotFound, what + " \"" + key + "\" is not configured");
    return it->second;
}

}  // namespace

DnnConfig::DnnConfig()
    : serverAddress(kDefaultServerAddress),
      modelName(kDefaultModelName),
      method(kDefaultMethod),
      inputs{kDefaultInputKey},
      scale(kDefaultScale),
      modelFiles{{kGeometryModel, kGeometryModelFile}},
      inputLayers{{kGeometryModel, {{kDefaultInputKey, kGeometryInputLayer}}}},
      outputLayers{{kGeometryModel, {{kGeometryFovKey, kGeometryFovLayer}, {kGeometryScoresKey, ""}}}} {}

void DnnManager::dnnPredict(const cv::Mat& input, const DnnConfig& config, cv::Mat& output) {
    std::map<std::string, cv::Mat> outputs;
    dnnPredict(std::vector<cv::Mat>{input}, config, outputs);
    if (outputs.empty())
        CV_Error(cv::Error::StsObjectNotFound, "Model \"" + config.modelName + "\" gave no output");
    // A std::map is sorted by key, so with the default keys "fov" and "scores" this is the "fov"
    // blob.
    output = outputs.begin()->second;
}

void DnnManager::preloadModel(const std::string&, const std::string&) {}

DnnManager* createDnnManager() { return new DnnManagerOpenCV(); }

}  // namespace korvilan

using korvilan::configured;

void DnnManagerOpenCV::dnnPredict(const std::vector<cv::Mat>& images, const korvilan::DnnConfig& config,
                                  std::map<std::string, cv::Mat>& outputs) {
    // Taken before the lookups and the model read, so the logged time covers them as well as the
    // forward pass.
    const int64 start = cv::getTickCount();
    const std::string& model = config.modelName;
    // Every lookup comes first, so a configuration fault adds no output.
    const std::string& resourceName = configured(config.modelFiles, model, "The model file of model");
    const auto& inputMap = configured(config.inputLayers, model, "The input layers of model");
    const auto& outputMap = configured(config.outputLayers, model, "The output layers of model");
    // Fewer images than keys are accepted, and the surplus keys are ignored. The check also keeps
    // config.inputs[i] in range below.
    if (images.size() > config.inputs.size())
        CV_Error(cv::Error::StsOutOfRange, cv::format("%zu images for %zu input keys of model \"%s\"", images.size(),
                                                      config.inputs.size(), model.c_str()));
    std::vector<std::string> inputLayers;
    for (size_t i = 0; i < images.size(); ++i)
        inputLayers.push_back(configured(inputMap, config.inputs[i], "The input layer of model \"" + model + "\" for key"));

    korvilan::DnnNet net;
    {
        // The enclosing block frees the file's bytes before the images are fed, so they do not
        // take up memory during inference.
        std::string bytes = korvilan::ResourceManager::getInstance()->getResource(resourceName)->extractData();
        net.read(bytes.data(), bytes.size());
    }
    for (size_t i = 0; i < images.size(); ++i) {
        // Passing the image's own size avoids resampling: a three-channel crop 100 wide and 80
        // high becomes 1 x 3 x 80 x 100.
        const cv::Mat blob = cv::dnn::blobFromImage(images[i], 1.0, images[i].size(), cv::Scalar(), true, false);
        net.setInput(blob, inputLayers[i]);
    }
    std::vector<cv::String> kept;
    for (const auto& entry : outputMap)
        if (!entry.second.empty()) kept.push_back(entry.second);
    net.keepOutputs(kept);
    const cv::Mat last = net.forward();
    cv::Mat transposed;
    for (const auto& entry : outputMap) {
        if (!entry.second.empty()) {
            outputs[entry.first] = net.getBlob(entry.second);
            continue;
        }
        // Transposed once, at the first key that needs it: a 1 x N output becomes N x 1. Further
        // such keys share this data, so writing through one entry changes the others.
        if (transposed.empty()) transposed = last.t();
        outputs[entry.first] = transposed;
    }
    LOG(INFO) << "opencv inference time: "
              << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency() << "s";
}
