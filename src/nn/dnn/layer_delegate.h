// A layer that hands every operation to an inner layer of the dnn module's own, so that what
// a derived layer does not change behaves exactly as the module's layer.
#pragma once

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include <vector>

namespace korvilan {

// Forwards the dnn module's virtual calls to inner_, always through inner(), which first refreshes
// the inner layer's identity. Deriving from Base lets the module cast the object to its own layer
// class, such as InnerProductLayer. Only calls are forwarded: fields such as blobs or axis exist
// once in each layer, and a derived class has to fill the outer ones itself. It also has to set
// inner_ in its constructor, before the first forwarded call dereferences it.
template <typename Base>
class LayerDelegate : public Base {
public:
    using BackendNodePtr = cv::Ptr<cv::dnn::BackendNode>;
    using Wrappers = std::vector<cv::Ptr<cv::dnn::BackendWrapper>>;
    using Shapes = std::vector<cv::dnn::MatShape>;

    bool getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                         Shapes& internals) const override {
        return inner()->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }
    bool updateMemoryShapes(const Shapes& inputs) override { return inner()->updateMemoryShapes(inputs); }
    // The inner layer prepares its own state here, so a derived class that still runs
    // inner()->forward() has to pass this call on too.
    void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override {
        inner()->finalize(inputs, outputs);
    }
    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                 cv::OutputArrayOfArrays internals) override {
        inner()->forward(inputs, outputs, internals);
    }
    bool supportBackend(int backendId) override { return inner()->supportBackend(backendId); }
    // An activation accepted here belongs to the inner layer and runs inside its forward(); a
    // derived forward() that applied it again would apply it twice.
    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
        return inner()->setActivation(layer);
    }
    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override { return inner()->tryFuse(top); }
    void getScaleShift(cv::Mat& scale, cv::Mat& shift) const override { inner()->getScaleShift(scale, shift); }
    void getScaleZeropoint(float& scale, int& zeropoint) const override {
        inner()->getScaleZeropoint(scale, zeropoint);
    }
    // The inner layer fills params from what it knows, so a step added by a derived layer is not
    // in them. FastInnerProductLayer declines for that reason when it has a slope.
    bool tryQuantize(const std::vector<std::vector<float>>& scales, const std::vector<std::vector<int>>& zeropoints,
                     cv::dnn::LayerParams& params) override {
        return inner()->tryQuantize(scales, zeropoints, params);
    }
    int inputNameToIndex(cv::String inputName) override { return inner()->inputNameToIndex(inputName); }
    int outputNameToIndex(const cv::String& outputName) override { return inner()->outputNameToIndex(outputName); }
    int64 getFLOPS(const Shapes& inputs, const Shapes& outputs) const override {
        return inner()->getFLOPS(inputs, outputs);
    }
    BackendNodePtr initHalide(const Wrappers& inputs) override { return inner()->initHalide(inputs); }
    BackendNodePtr initNgraph(const Wrappers& inputs, const std::vector<BackendNodePtr>& nodes) override {
        return inner()->initNgraph(inputs, nodes);
    }
    BackendNodePtr initVkCom(const Wrappers& inputs) override { return inner()->initVkCom(inputs); }
    BackendNodePtr initWebnn(const Wrappers& inputs, const std::vector<BackendNodePtr>& nodes) override {
        return inner()->initWebnn(inputs, nodes);
    }
    BackendNodePtr initCUDA(void* context, const Wrappers& inputs, const Wrappers& outputs) override {
        return inner()->initCUDA(context, inputs, outputs);
    }
    BackendNodePtr initTimVX(void* info, const Wrappers& inputs, const Wrappers& outputs, bool isLast) override {
        return inner()->initTimVX(info, inputs, outputs, isLast);
    }
    void applyHalideScheduler(BackendNodePtr& node, const std::vector<cv::Mat*>& inputs,
                              const std::vector<cv::Mat>& outputs, int targetId) const override {
        inner()->applyHalideScheduler(node, inputs, outputs, targetId);
    }
    BackendNodePtr tryAttach(const BackendNodePtr& node) override { return inner()->tryAttach(node); }

protected:
    // The inner layer, told this layer's name, type and target first.
    cv::dnn::Layer* inner() const {
        // Copied on each call because the module may set these fields on the outer layer after
        // construction. The method can be const since the constness of inner_ does not extend to
        // the layer it points to.
        inner_->name = this->name;
        inner_->type = this->type;
        inner_->preferableTarget = this->preferableTarget;
        return inner_.get();
    }

    cv::Ptr<cv::dnn::Layer> inner_;
};

}  // namespace korvilan
