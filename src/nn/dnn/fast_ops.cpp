/*
 * Holds the process-wide kernel pointers and switches the dnn layers over to them. set_fast_ops()
 * registers the layer constructors, stores both pointers and clears fast_ops_disabled, which
 * FastInnerProductLayer and DnnLayerParams::read() test later.
 */
#include "nn/dnn/fast_ops.h"

#include "nn/dnn/blob_checked_layers.h"
#include "nn/dnn/fast_convolution_layer.h"
#include "nn/dnn/fast_inner_product_layer.h"

#include <opencv2/dnn/layer.hpp>

#include <mutex>

int fast_ops_disabled = 1;
fast_conv_fn fast_conv_op = nullptr;
fast_gemva_fn fast_gemva_op = nullptr;
bool packed_weights_mode = false;

void set_fast_ops(fast_conv_fn conv, fast_gemva_fn gemv) {
    if (conv == nullptr) return;
    korvilan::registerFastLayers();
    fast_conv_op = conv;
    fast_gemva_op = gemv;
    // Cleared last, once the layers are registered and both pointers are stored, so a 0 here
    // implies that fast_conv_op is set.
    fast_ops_disabled = 0;
}

void set_pack_mode(bool on) { packed_weights_mode = on; }

namespace korvilan {

void registerFastLayers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The factory keeps earlier constructors beneath, so the module's own layers stay
        // reachable through their create() functions.
        cv::dnn::LayerFactory::registerLayer("Convolution", &FastConvolutionLayer::create);
        cv::dnn::LayerFactory::registerLayer("InnerProduct", &FastInnerProductLayer::create);
        cv::dnn::LayerFactory::registerLayer("BatchNorm", &createCheckedBatchNorm);
        cv::dnn::LayerFactory::registerLayer("Scale", &createCheckedScale);
        cv::dnn::LayerFactory::registerLayer("ChannelsPReLU", &createCheckedChannelsPReLU);
        // Both names lead to the same constructor.
        cv::dnn::LayerFactory::registerLayer("PReLU", &createCheckedChannelsPReLU);
    });
}

}  // namespace korvilan
