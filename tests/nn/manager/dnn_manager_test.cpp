// The network manager on the dnn module and the inference start-up.
#include "../dnn/dnn_test_support.h"
#include "foundation/resources/resource_manager.h"
#include "nn/manager/dnn_init.h"
#include "nn/manager/dnn_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace dnn_test;
using korvilan::DnnConfig;
using korvilan::DnnNet;

// A store serving resources from memory and counting the requests.
class CountingStore : public korvilan::ResourceManager {
public:
    CountingStore() : ResourceManager(nullptr) {}
    std::unique_ptr<korvilan::Resource> getResource(const std::string& name) override {
        // Counted before the lookup, so requests for absent names show up too, and an empty map
        // proves that nothing was asked for.
        ++requests[name];
        const auto it = files.find(name);
        // An absent name still yields a resource object, with empty contents and a false flag,
        // never a null pointer.
        return std::make_unique<korvilan::ResourceInMemory>(it == files.end() ? std::string() : it->second,
                                                            it != files.end());
    }
    bool putResource(const std::string&, const std::string&) override { return false; }
    std::string getResourcePath(const std::string& name) override { return name; }
    std::string getRootPath() override { return ""; }
    void setRootPath(const std::string&) override {}

    std::map<std::string, std::string> files;
    std::map<std::string, int> requests;
};

// input_1 (3 x 4 x 5 image) -> "dense_fov/MatMul" (6 outputs) -> "head" (4 outputs).
std::string geometryModel(const testing_support::TempDir& tmp) {
    DnnNet net;
    net.setInputsNames({"input_1"});
    // The first layer takes the whole image flattened: 3 planes of 4 rows by 5 columns make 60
    // inputs.
    const int fov = addAfter(net, 0, "dense_fov/MatMul", "InnerProduct", innerProductParams(3 * 4 * 5, 6, 1));
    addAfter(net, fov, "head", "InnerProduct", innerProductParams(6, 4, 2));
    // The network is written to a file and read back because the store serves bytes from memory.
    const std::string path = tmp.file("geometry.bin");
    EXPECT_TRUE(net.write(path.c_str(), 0));
    return testing_support::TempDir::read(path);
}

class NetworkManager : public testing_support::TempDirTest {
protected:
    // The unique_ptr hands the store over to installed_, and store_ stays a plain pointer through
    // which tests change files and read counts. It must not be deleted here.
    NetworkManager() : installed_(std::unique_ptr<korvilan::ResourceManager>(store_ = new CountingStore)) {
        store_->files["geometry_model.bin"] = geometryModel(tmp);
        // The upper bound is exclusive, so the bytes cover 0 to 255. All members exist by the time
        // this body runs, image_ included.
        cv::randu(image_, 0, 256);
    }

    // The model run directly on the image's values, red first.
    cv::Mat expectedOutput(const std::string& layer) const {
        // This net is read straight from the stored bytes without a resource request, so computing
        // a reference does not disturb the counts.
        DnnNet net;
        const std::string& bytes = store_->files.at("geometry_model.bin");
        net.read(bytes.data(), bytes.size());
        cv::Mat blob(std::vector<int>{1, 3, 4, 5}, CV_32F);
        // OpenCV keeps blue first in a pixel, so index 2 - c puts red in plane 0 and blue in plane
        // 2. The values go in unscaled, from 0 to 255, so the exact comparisons hold only if the
        // manager feeds the same range.
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) blob.ptr<float>(0, c, y)[x] = image_.at<cv::Vec3b>(y, x)[2 - c];
        net.setInput(blob, "input_1");
        // The copy keeps the result independent of the blobs of the local net.
        return net.forward(layer).clone();
    }

    CountingStore* store_;
    korvilan::ScopedResourceManager installed_;
    cv::Mat image_ = cv::Mat(4, 5, CV_8UC3);
    // Members are built in declaration order, so the manager is created after the counting store
    // has been installed.
    std::unique_ptr<korvilan::DnnManager> manager_{korvilan::createDnnManager()};
};

// The later tests set little more than modelName and lean on these geometry entries for the file,
// input and output names, so a changed default breaks them as well.
TEST_F(NetworkManager, DefaultConfigurationDescribesTheGeometryModel) {
    const DnnConfig config;
    EXPECT_FALSE(config.serverAddress.empty());
    EXPECT_EQ(config.modelName, "texture");
    EXPECT_EQ(config.method, "predict");
    EXPECT_EQ(config.inputs, std::vector<std::string>{"inputs"});
    EXPECT_EQ(config.scale, 0.003921569f);
    EXPECT_EQ(config.modelFiles.at("geometry"), "geometry_model.bin");
    EXPECT_EQ(config.inputLayers.at("geometry").at("inputs"), "input_1");
    EXPECT_EQ(config.outputLayers.at("geometry").at("fov"), "dense_fov/MatMul");
    EXPECT_EQ(config.outputLayers.at("geometry").at("scores"), "");
}

TEST_F(NetworkManager, UnconfiguredModelIsAnErrorOfTheLibrary) {
    std::map<std::string, cv::Mat> outputs;
    std::string message;
    // The default model "texture" names no model file: no std::out_of_range.
    EXPECT_EQ(cvErrorOf([&] { manager_->dnnPredict(std::vector<cv::Mat>{image_}, DnnConfig(), outputs); }, &message),
              cv::Error::StsObjectNotFound);
    EXPECT_NE(message.find("\"texture\""), std::string::npos);

    DnnConfig config;
    config.modelName = "geometry";
    // The model is now known, but "other" has no entry among its input layers.
    config.inputs = {"other"};
    EXPECT_EQ(cvErrorOf([&] { manager_->dnnPredict(std::vector<cv::Mat>{image_}, config, outputs); }),
              cv::Error::StsObjectNotFound);
    config.inputs = {"inputs"};
    // One input name is configured and two images are passed, so the second image has no name to
    // go with.
    EXPECT_EQ(cvErrorOf([&] { manager_->dnnPredict(std::vector<cv::Mat>{image_, image_}, config, outputs); }),
              cv::Error::StsOutOfRange);
    EXPECT_TRUE(outputs.empty());
    // All three mistakes must be found from the configuration alone, before the model file is
    // requested and before outputs is touched.
    EXPECT_TRUE(store_->requests.empty());
}

TEST_F(NetworkManager, GeometryModelGivesItsOutputsByKey) {
    DnnConfig config;
    config.modelName = "geometry";
    std::map<std::string, cv::Mat> outputs{{"earlier", cv::Mat(1, 1, CV_8U)}};
    manager_->dnnPredict(std::vector<cv::Mat>{image_}, config, outputs);
    // The call adds to the map without clearing it: "earlier" stays, and "fov" and "scores" make
    // three.
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(maxAbsDiff(outputs.at("fov"), expectedOutput("dense_fov/MatMul")), 0.0);
    const cv::Mat head = expectedOutput("head");
    // cv::Size gives width first, so the scores are a column of 4 rows. The direct run gives them
    // as a row, hence the transpose in the comparison.
    ASSERT_EQ(outputs.at("scores").size(), cv::Size(1, 4));
    EXPECT_EQ(maxAbsDiff(outputs.at("scores"), head.t()), 0.0);

    cv::Mat single;
    // The overload for a single image returns one matrix rather than a map; for this configuration
    // it is the "fov" output.
    manager_->dnnPredict(image_, config, single);
    EXPECT_EQ(maxAbsDiff(single, outputs.at("fov")), 0.0);
    // Nothing is cached between calls.
    EXPECT_EQ(store_->requests.at("geometry_model.bin"), 2);
}

TEST_F(NetworkManager, ModelFaultsSurfaceAsDnnErrors) {
    DnnConfig config;
    config.modelName = "geometry";
    store_->files["broken.bin"] = "not a network at all";
    config.modelFiles["geometry"] = "broken.bin";
    std::map<std::string, cv::Mat> outputs;
    std::string message;
    // Only some error is required here, since the code depends on where reading the bytes breaks
    // down.
    EXPECT_NE(cvErrorOf([&] { manager_->dnnPredict(std::vector<cv::Mat>{image_}, config, outputs); }, &message), 0);

    config.modelFiles["geometry"] = "geometry_model.bin";
    config.outputLayers["geometry"] = {{"a", "dense_fov/MatMul"}, {"b", "missing"}};
    EXPECT_EQ(cvErrorOf([&] { manager_->dnnPredict(std::vector<cv::Mat>{image_}, config, outputs); }, &message),
              cv::Error::StsObjectNotFound);
    EXPECT_NE(message.find("Requested blob not found"), std::string::npos);
    // Outputs are stored one at a time, so "a" is already in the map when "b" throws. A caller
    // must not take an exception to mean that the map is unchanged.
    EXPECT_EQ(outputs.count("a"), 1u);
    EXPECT_EQ(outputs.count("b"), 0u);

    // With no output layer configured, the single-image overload has nothing to return and must
    // raise an error instead of leaving an empty matrix unnoticed.
    config.outputLayers["geometry"].clear();
    cv::Mat single;
    EXPECT_EQ(cvErrorOf([&] { manager_->dnnPredict(image_, config, single); }), cv::Error::StsObjectNotFound);
}

TEST_F(NetworkManager, EmptyNetworkFailsAtItsInput) {
    DnnConfig config;
    config.modelName = "geometry";
    // This replaces the fixture's model with one that holds just the input layer, whose blob is
    // called "data". The bytes can be read, so the failure comes later, when the configured
    // "input_1" is looked up.
    store_->files["geometry_model.bin"] = networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__")});
    std::map<std::string, cv::Mat> outputs;
    std::string message;
    EXPECT_EQ(cvErrorOf([&] { manager_->dnnPredict(std::vector<cv::Mat>{image_}, config, outputs); }, &message),
              cv::Error::StsObjectNotFound);
    EXPECT_NE(message.find("Requested blob \"input_1\" not found"), std::string::npos);
}

TEST(InferenceStartUp, InstallsTheKernelsForGood) {
    HookState restore(false);
    testing_support::TempDir tmp;
    DnnNet built;
    // The network is built and written before DnnInit runs, so the file exists independently of
    // the start-up being tested.
    buildTinyNet(built, ConvShape{3, 8, 3, 1, 1, "", 3}, 5, 5, "Convolution", "InnerProduct");
    const std::string path = tmp.file("net.bin");
    ASSERT_TRUE(built.write(path.c_str(), 0));
    {
        testing_support::LogCapture log;
        korvilan::DnnInit init(false);
        EXPECT_TRUE(log.contains("AVX support enabled, set_fast_ops enabled"));
        EXPECT_EQ(fast_ops_disabled, 0);
        EXPECT_EQ(fast_conv_op, &fast_conv);
        EXPECT_EQ(fast_gemva_op, &gemva);
    }
    // init has been destroyed at the end of the block above, so this fails if its destructor
    // switches the fast operations off again.
    EXPECT_EQ(fast_ops_disabled, 0);
    DnnNet after;
    ASSERT_TRUE(after.read(path.c_str()));
    // The network was read after init had gone, so finding "xbl" on layer 1 shows that the
    // start-up still affects networks loaded later.
    EXPECT_TRUE(after.getLayerParams(1).has("xbl"));
}

}  // namespace
