// Writes the seed inputs of the network reader's fuzz target with the library's own writer:
// a small network (3 x 8 x 8 input, convolutions with 8 and 3 outputs, one with a scale blob,
// ReLU, fully connected) in float, 8-bit and 16-bit form, one with groups and dilation, and one
// of the module's layers that carry blobs of their own.
#include "nn/conv_gemm.h"
#include "nn/dnn/dnn_net.h"
#include "nn/dnn/fast_ops.h"
#include "nn/gemva.h"

#include "foundation/file_system.h"

#include <cstdio>
#include <random>

namespace {

// Builds three small networks layer by layer and saves them with DnnNet::write. randomBlob and
// conv make the parameters, after links each new layer to the id it is given, and main passes the
// returned id on, so each network is one chain from its input. Blob shapes are set by hand and
// must agree with what the layer in front puts out.
cv::Mat randomBlob(std::vector<int> sizes, uint32_t seed) {
    cv::Mat m(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (size_t i = 0; i < m.total(); ++i) m.ptr<float>()[i] = dist(rng);
    return m;
}

// cin counts the channels of one group. Padding by kernel / 2 at stride 1 keeps the map size for
// odd kernels: kernel 3 pads 1 and kernel 1 pads 0, so 8 x 8 stays 8 x 8.
cv::dnn::LayerParams conv(int cin, int cout, int kernel, uint32_t seed) {
    cv::dnn::LayerParams p;
    p.set("kernel_size", kernel);
    p.set("num_output", cout);
    p.set("pad", kernel / 2);
    p.set("stride", 1);
    p.set("bias_term", true);
    p.blobs = {randomBlob({cout, cin, kernel, kernel}, seed), randomBlob({1, cout}, seed + 1)};
    return p;
}

int after(korvilan::DnnNet& net, int from, const std::string& name, const std::string& type,
          const cv::dnn::LayerParams& p) {
    const int id = net.addLayer(name, type, p);
    net.connect(from, 0, id, 0);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_network_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    set_fast_ops(&fast_conv, &gemva);

    korvilan::DnnNet net;
    net.setInputsNames({"data"});
    cv::dnn::LayerParams scaled = conv(3, 8, 3, 1);
    scaled.set("relu_slope", 0.1);
    scaled.blobs.push_back(randomBlob({1, 8}, 3));
    int id = after(net, 0, "conv1", "Convolution", scaled);
    cv::dnn::LayerParams relu;
    id = after(net, id, "relu", "ReLU", relu);
    id = after(net, id, "conv2", "Convolution", conv(8, 3, 1, 4));
    cv::dnn::LayerParams fc;
    fc.set("num_output", 4);
    fc.set("bias_term", true);
    // Each of the 4 outputs needs a weight per input value, 3 channels of 8 x 8, so 192 columns.
    fc.blobs = {randomBlob({4, 3 * 8 * 8}, 6), randomBlob({1, 4}, 7)};
    after(net, id, "fc", "InnerProduct", fc);
    bool written = net.write((folder + "/float.bin").c_str(), 0);
    // The write stands left of && so that it still runs after an earlier one failed.
    written = net.write((folder + "/8bit.bin").c_str(), 1) && written;
    written = net.write((folder + "/16bit.bin").c_str(), 2) && written;

    korvilan::DnnNet shaped;
    shaped.setInputsNames({"data"});
    cv::dnn::LayerParams dilated = conv(3, 8, 3, 8);
    dilated.set("dilation", 2);
    // Dilation 2 spreads the 3-tap kernel over 5 pixels, so the pad of 1 set by conv has to become
    // 2 to keep 8 x 8.
    dilated.set("pad", 2);
    id = after(shaped, 0, "dilated", "Convolution", dilated);
    // The 8 channels from the layer before split into 2 groups, which leaves 4 input channels per
    // filter.
    cv::dnn::LayerParams grouped = conv(4, 8, 3, 9);
    grouped.set("num_group", 2);
    after(shaped, id, "grouped", "Convolution", grouped);
    written = shaped.write((folder + "/shapes.bin").c_str(), 1) && written;

    korvilan::DnnNet blobbed;
    blobbed.setInputsNames({"data"});
    id = after(blobbed, 0, "conv", "Convolution", conv(3, 8, 3, 10));
    cv::dnn::LayerParams norm;
    norm.set("has_weight", true);
    norm.set("has_bias", true);
    norm.set("eps", 1e-5);
    // Shifts the values from [-0.5, 0.5) to [0.5, 1.5), since a variance must not be negative.
    cv::Mat variance = randomBlob({1, 8}, 12) + 1.0;
    norm.blobs = {randomBlob({1, 8}, 11), variance, randomBlob({1, 8}, 13), randomBlob({1, 8}, 14)};
    id = after(blobbed, id, "norm", "BatchNorm", norm);
    cv::dnn::LayerParams scale;
    scale.set("bias_term", true);
    scale.blobs = {randomBlob({1, 8}, 15), randomBlob({1, 8}, 16)};
    id = after(blobbed, id, "scale", "Scale", scale);
    cv::dnn::LayerParams slopes;
    slopes.blobs = {randomBlob({1, 8}, 17)};
    id = after(blobbed, id, "slopes", "ChannelsPReLU", slopes);
    cv::dnn::LayerParams elu;
    elu.set("alpha", 0.5);
    after(blobbed, id, "elu", "ELU", elu);
    written = blobbed.write((folder + "/layers.bin").c_str(), 0) && written;
    return written ? 0 : 1;
}
