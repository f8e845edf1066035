/*
 * Keeps a list of layer records and a cv::dnn::Net in step, and runs the net. Reading parses
 * records into a fresh object and rebuild turns them into a net; addLayer and connect extend both
 * side by side. Record ids and net ids can differ, so calls that address a layer of the net by id
 * translate through netIds_. A forward pass stores its results by record id and output index, and
 * getBlob only looks them up there without computing anything. Writing uses the records alone and
 * never asks the net.
 */
#include "nn/dnn/dnn_net.h"

#include "nn/dnn/binary_io.h"
#include "nn/dnn/fast_ops.h"

#include <opencv2/dnn/shape_utils.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <utility>

namespace korvilan {

namespace {

DnnLayerRecord inputLayerRecord() {
    DnnLayerRecord r;
    r.id = 0;
    r.name = "_input";
    r.type = "__NetInputLayer__";
    r.params.name = r.name;
    r.params.type = r.type;
    return r;
}

[[noreturn]] void layerNotFound(int id) {
    CV_Error(cv::Error::StsObjectNotFound, cv::format("Layer with requested id=%d not found", id));
}

[[noreturn]] void blobNotFound() { CV_Error(cv::Error::StsObjectNotFound, "Requested blob not found"); }

}  // namespace

// Record 0 stands for the input layer that cv::dnn::Net creates by itself, which is why id 0 maps
// to 0 here and rebuild makes no addLayer call for it.
DnnNet::DnnNet() {
    registerFastLayers();
    layers_[0] = inputLayerRecord();
    nameToId_[layers_[0].name] = 0;
    netIds_[0] = 0;
}

bool DnnNet::read(const char* path) {
    InputFileStream in(path != nullptr ? fopen(path, "rb") : nullptr);
    return read(in);
}

bool DnnNet::read(const char* data, size_t length) {
    InputMemStream in(data, length);
    return read(in);
}

bool DnnNet::read(InputStream& in) {
    // A file is only at its end once a read went past it; an empty one is empty data too.
    if (in.eof() || in.remaining() == 0) return false;
    // Everything is parsed into a separate object, so an exception from a malformed record or from
    // rebuild leaves this network untouched. The final move replaces all members, kept_ included:
    // names given to keepOutputs before a read are gone after it.
    DnnNet fresh;
    ByteReader r(in);
    // Each name takes at least the 4 bytes of its length, which bounds the count before the vector
    // is resized.
    fresh.inputNames_.resize(r.readCount(4));
    for (cv::String& name : fresh.inputNames_) name = r.readString();

    DnnLayerRecord first;
    // The first record is the input layer whatever id it carries, so its id is forced to 0 and the
    // default name is dropped from the map. Without a first record, the input layer made by the
    // constructor stays.
    if (readLayerRecord(in, first)) {
        first.id = 0;
        fresh.nameToId_.clear();
        fresh.layers_[0] = std::move(first);
        fresh.nameToId_[fresh.layers_[0].name] = 0;
    }
    for (;;) {
        DnnLayerRecord rec;
        if (!readLayerRecord(in, rec)) break;
        // The input layer is the dnn module's own; a record cannot take its place.
        if (rec.id <= 0) malformedNetworkData("layer id " + std::to_string(rec.id));
        fresh.nameToId_[rec.name] = rec.id;
        fresh.lastId_ = std::max(fresh.lastId_, rec.id);
        // The id is copied out because the record is moved from on the next line.
        const int id = rec.id;
        fresh.layers_[id] = std::move(rec);
    }
    fresh.rebuild();
    *this = std::move(fresh);
    return true;
}

// Works on local objects and assigns the members only after the last connect, so a refused layer
// or a bad pin changes nothing here. Net ids follow the map's order: records 0, 5 and 9 become net
// layers 0, 1 and 2.
void DnnNet::rebuild() {
    cv::dnn::Net net;
    std::map<int, int> ids{{0, 0}};
    net.setInputsNames(inputNames_);
    for (const auto& entry : layers_) {
        if (entry.first == 0) continue;
        const DnnLayerRecord& rec = entry.second;
        cv::dnn::LayerParams p = rec.params;
        p.name = rec.name;
        p.type = rec.type;
        // The key is dropped first so that only the record's fastPath flag decides; a value stored
        // among the parameters does not count.
        p.erase(kFastPathKey);
        if (rec.params.fastPath) p.set(kFastPathKey, 1);
        ids[entry.first] = net.addLayer(rec.name, rec.type, p);
    }
    // Connections need a second pass, as a pin may name a layer with a higher id that the first
    // pass had not yet added.
    for (const auto& entry : layers_) {
        const DnnLayerRecord& rec = entry.second;
        for (size_t i = 0; i < rec.inputs.size(); ++i) {
            const LayerPin& pin = rec.inputs[i];
            if (pin.lid < 0 && pin.oid < 0) continue;  // an input left unconnected
            const auto from = ids.find(pin.lid);
            if (from == ids.end()) layerNotFound(pin.lid);
            if (pin.oid < 0) malformedNetworkData("negative output index of an input pin");
            net.connect(from->second, pin.oid, ids.at(entry.first), static_cast<int>(i));
        }
    }
    net_ = net;
    netIds_ = std::move(ids);
    // Stored outputs and inputs belong to the net just replaced, so getBlob reports 0 outputs
    // until the next pass.
    outputs_.clear();
    outputCounts_.clear();
    inputs_.clear();
}

bool DnnNet::write(const char* path, int mode) const {
    std::string out;
    ByteWriter w(out);
    w.writeCount(inputNames_.size());
    for (const cv::String& name : inputNames_) w.writeString(name);
    // The map ascends by id, which puts layer 0 first, where read expects the input layer.
    for (const auto& entry : layers_) writeLayerRecord(out, entry.second, mode);

    FILE* file = path != nullptr ? fopen(path, "wb") : nullptr;
    if (file == nullptr) return false;
    const bool written = out.empty() || fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose stands left of the && so that the file is closed after a short write too, and data
    // that fails to flush on closing also gives false.
    return fclose(file) == 0 && written;
}

int DnnNet::addLayer(const std::string& name, const std::string& type, const cv::dnn::LayerParams& params) {
    cv::dnn::LayerParams p = params;
    p.name = name;
    p.type = type;
    p.erase(kFastPathKey);
    // The net goes first: if it refuses the layer, neither the records nor lastId_ have changed.
    const int netId = net_.addLayer(name, type, p);
    DnnLayerRecord rec;
    rec.id = ++lastId_;
    rec.name = name;
    rec.type = type;
    // Only the cv::dnn::LayerParams part is assigned; the fields the record's parameters add to it
    // keep their defaults.
    static_cast<cv::dnn::LayerParams&>(rec.params) = p;
    netIds_[rec.id] = netId;
    nameToId_[name] = rec.id;
    layers_[rec.id] = rec;
    return rec.id;
}

// The net is connected before the records change, so a refused connection is not recorded. The
// link is then noted at both ends: the consumer stores the source layer and its output number, and
// the source stores the consumer's id with that same output number, not the consumer's input
// number.
void DnnNet::connect(int outLayerId, int outNum, int inLayerId, int inNum) {
    const auto from = netIds_.find(outLayerId), to = netIds_.find(inLayerId);
    if (from == netIds_.end()) layerNotFound(outLayerId);
    if (to == netIds_.end()) layerNotFound(inLayerId);
    CV_Assert(outNum >= 0 && inNum >= 0);
    net_.connect(from->second, outNum, to->second, inNum);
    DnnLayerRecord& in = layers_.at(inLayerId);
    DnnLayerRecord& out = layers_.at(outLayerId);
    if (in.inputs.size() <= static_cast<size_t>(inNum)) in.inputs.resize(static_cast<size_t>(inNum) + 1);
    in.inputs[static_cast<size_t>(inNum)] = LayerPin{outLayerId, outNum};
    in.inputLayerIds.insert(outLayerId);
    out.requiredOutputs.insert(outNum);
    out.consumers.push_back(LayerPin{inLayerId, outNum});
}

void DnnNet::setInputsNames(const std::vector<cv::String>& names) {
    net_.setInputsNames(names);
    inputNames_ = names;
}

void DnnNet::setInput(const cv::Mat& blob, const cv::String& name) {
    net_.setInput(blob, name);
    const int index = name.empty() ? 0 : net_.getLayer(0)->outputNameToIndex(name);
    if (index < 0) return;
    // Sized for all named inputs, so that those not yet set show up as empty blobs, which fixupNet
    // rejects. With two names, setting only the second gives two slots, the first one empty.
    const size_t size = std::max(static_cast<size_t>(index) + 1, std::max(inputs_.size(), inputNames_.size()));
    inputs_.resize(size);
    inputs_[static_cast<size_t>(index)] = blob;
}

// Takes effect at the next forward; the names are not checked here.
void DnnNet::keepOutputs(const std::vector<cv::String>& names) { kept_ = names; }

const DnnLayerRecord& DnnNet::record(int layerId) const {
    const auto it = layers_.find(layerId);
    if (it == layers_.end()) layerNotFound(layerId);
    return it->second;
}

// Splits at the first dot: "conv.1" is part "1" of layer "conv", "a.b.c" is part "b.c" of layer
// "a", and ".1" is part "1" of the input layer.
int DnnNet::layerOfOutput(const cv::String& outputName, cv::String& outputPart) const {
    const size_t dot = outputName.find('.');
    const cv::String layerName = outputName.substr(0, dot);
    outputPart = dot == cv::String::npos ? cv::String() : outputName.substr(dot + 1);
    if (layerName.empty()) return 0;
    const auto it = nameToId_.find(layerName);
    if (it == nameToId_.end()) blobNotFound();
    return it->second;
}

cv::Mat DnnNet::forward(const cv::String& outputName) {
    std::vector<cv::String> requested{outputName};
    requested.insert(requested.end(), kept_.begin(), kept_.end());
    std::vector<int> layerIds;
    std::vector<cv::String> netNames;
    for (size_t i = 0; i < requested.size(); ++i) {
        cv::String part;
        // An empty request is the last layer's output 0, as the dnn module has it. Kept names
        // the network does not know stay unknown to getBlob.
        if (i > 0 && !requested[i].empty() && nameToId_.count(requested[i].substr(0, requested[i].find('.'))) == 0)
            continue;
        const int id = i == 0 && outputName.empty() ? layers_.rbegin()->first : layerOfOutput(requested[i], part);
        // The net returns all outputs of a layer it is asked for, so one request per layer is
        // enough: "a.1" together with a kept "a" asks for "a" once.
        if (std::find(layerIds.begin(), layerIds.end(), id) != layerIds.end()) continue;
        layerIds.push_back(id);
        // The input layer is requested by the empty name, since the name in record 0 may come from
        // a file and is never passed to the net.
        netNames.push_back(id == 0 ? cv::String() : cv::String(record(id).name));
    }

    std::vector<std::vector<cv::Mat>> blobs;
    net_.forward(blobs, netNames);
    outputs_.clear();
    outputCounts_.clear();
    for (size_t k = 0; k < layerIds.size() && k < blobs.size(); ++k) {
        outputCounts_[layerIds[k]] = static_cast<int>(blobs[k].size());
        for (size_t j = 0; j < blobs[k].size(); ++j) outputs_[{layerIds[k], static_cast<int>(j)}] = blobs[k][j];
    }
    // To getBlob an empty name means the input layer, so the last layer has to be looked up by its
    // own name.
    if (outputName.empty()) return getBlob(cv::String(record(layerIds[0]).name));
    return getBlob(outputName);
}

cv::Mat DnnNet::getBlob(const cv::String& outputName) const {
    cv::String part;
    const int id = layerOfOutput(outputName, part);
    const int index = resolvePinOutputName(id, part);
    if (index < 0) blobNotFound();
    const auto it = outputs_.find({id, index});
    if (it != outputs_.end()) return it->second;
    const auto count = outputCounts_.find(id);
    CV_Error(cv::Error::StsOutOfRange,
             cv::format("Layer \"%s\" produce only %d outputs, the #%d was requested", record(id).name.c_str(),
                        count == outputCounts_.end() ? 0 : count->second, index));
}

void DnnNet::fixupNet(cv::String* names, int** shapes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const cv::Mat blob(4, shapes[i], CV_32F);
        setInput(blob, names[i]);
    }
    if (inputs_.empty())
        cv::error(cv::Error::StsAssert, "!layers[0].outputBlobs.empty()", "fixupNet", __FILE__, __LINE__);
    std::vector<cv::dnn::MatShape> inputShapes;
    for (const cv::Mat& blob : inputs_) {
        if (blob.total() == 0)
            cv::error(cv::Error::StsAssert, "layers[0].outputBlobs[i].total()", "fixupNet", __FILE__, __LINE__);
        inputShapes.push_back(cv::dnn::shape(blob));
    }
    // Only the stored parameters change, not the built layers. With 64 input channels and a weight
    // blob whose second size is 32, num_group becomes 64 / 32 = 2; a result of 1 is not recorded.
    for (auto& entry : layers_) {
        DnnLayerRecord& rec = entry.second;
        if (rec.type != "Convolution" || rec.params.blobs.empty()) continue;
        const cv::Mat& w = rec.params.blobs[0];
        if (w.dims < 2 || w.size[1] <= 0) continue;
        std::vector<cv::dnn::MatShape> in, out;
        net_.getLayerShapes(inputShapes, netIds_.at(entry.first), in, out);
        if (in.empty() || in[0].size() < 2) continue;
        const int groups = in[0][1] / w.size[1];
        if (groups >= 2) rec.params.set("num_group", groups);
    }
}

void DnnNet::addInput(cv::String& name) {
    inputNames_.push_back(name);
    net_.setInputsNames(inputNames_);
}

int DnnNet::resolvePinOutputName(int layerId, const cv::String& outputName) const {
    // Called only for its error on an unknown id.
    record(layerId);
    if (outputName.empty()) return 0;
    // A name such as "1x" starts with a digit but is no number, so it falls through to the layer's
    // own names.
    if (std::isdigit(static_cast<unsigned char>(outputName[0]))) {
        bool number = true;
        long long value = 0;
        for (char c : outputName) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                number = false;
                break;
            }
            // Capping at INT_MAX + 1 keeps a long run of digits from overflowing value, while
            // still leaving it too large for the assertion below.
            value = std::min<long long>(value * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
        }
        if (number) {
            CV_Assert(value <= INT_MAX);
            return static_cast<int>(value);
        }
    }
    return net_.getLayer(netIds_.at(layerId))->outputNameToIndex(outputName);
}

DnnLayerParams& DnnNet::getLayerParams(int layerId) { return const_cast<DnnLayerRecord&>(record(layerId)).params; }

const DnnLayerParams& DnnNet::getLayerParams(int layerId) const { return record(layerId).params; }

}  // namespace korvilan
