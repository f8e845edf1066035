// A network of OpenCV's dnn module built from the binary network format, with the operations
// the module itself lacks. The layer records (ids, parameters, blobs, connections) are kept
// beside the cv::dnn::Net built from them with addLayer/connect/setInputsNames; record ids are
// the file's, and the net's own ids follow them in ascending order.
//
// File layout (little-endian, no header): int32 N, N strings (int32 length + bytes) naming the
// network inputs, then layer records to the end of the data, the first one the input layer:
// id, name, type, parameter block (see layer_record.h), input pins (count, then id and output
// per pin), input layer ids, required outputs, consumers (pins), a skip byte and an int32 flag.
//
//   korvilan::DnnNet net;
//   net.read(bytes.data(), bytes.size());
//   if (net.empty()) ...;  // callers test empty(), not read()'s result
//   net.setInput(blob, "data");
//   cv::Mat out = net.forward();
#pragma once

#include "nn/dnn/input_stream.h"
#include "nn/dnn/layer_record.h"

#include <opencv2/dnn.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvilan {

class DnnNet {
public:
    DnnNet();

    // Replaces the whole network by the one read. False, leaving the network as it was, when
    // the source is empty or the path cannot be opened; otherwise true, also when a record
    // boundary ends the data early (the records before it form the network). Data cut inside
    // a record, malformed counts and sizes, and layers the dnn module refuses raise
    // cv::Exception; the network then stays as it was.
    bool read(const char* path);
    bool read(const char* data, size_t length);
    bool read(InputStream& in);

    // Writes the records in ascending id order: mode 0 stores weights as they are, 1 and 2
    // quantise float Convolution and InnerProduct weights to 8 or 16 bits (see
    // DnnLayerParams::write). False when the file cannot be created or written. The network
    // is serialised first, so a weight that cannot be quantised throws before the file exists.
    bool write(const char* path, int mode) const;

    // True while the network has no layer besides its input layer.
    bool empty() const { return net_.empty(); }

    // Building in code, as on cv::dnn::Net; the ids are record ids.
    int addLayer(const std::string& name, const std::string& type, const cv::dnn::LayerParams& params);
    void connect(int outLayerId, int outNum, int inLayerId, int inNum);
    void setInputsNames(const std::vector<cv::String>& names);

    // As cv::dnn::Net::setInput; an unknown name raises -204 "Requested blob \"...\" not found".
    void setInput(const cv::Mat& blob, const cv::String& name = cv::String());

    // Outputs computed and kept by every forward besides the one it is asked for: the dnn
    // module reuses the memory of outputs that are not requested, so getBlob can only give
    // outputs kept this way. Names as for getBlob; names of layers the network lacks are
    // passed over (getBlob then reports them).
    void keepOutputs(const std::vector<cv::String>& names);

    // One forward pass for the named output (empty: the last layer's output 0) and every
    // kept output; all their outputs stay readable through getBlob until the next pass.
    cv::Mat forward(const cv::String& outputName = cv::String());

    // An output of the last forward pass, sharing its data: "layer" (output 0) or
    // "layer.output", the output a number or an output name, an empty layer name meaning the
    // input layer. An unknown name raises -204 "Requested blob not found"; an output that
    // the last pass did not keep raises -211 "Layer \"%s\" produce only %d outputs, the #%d
    // was requested" (0 outputs before any pass, or when the layer was not requested).
    cv::Mat getBlob(const cv::String& outputName) const;

    // Sets each named input to a 4-D float blob of shapes[i][0..3] (contents not set), infers
    // the shapes of every layer and records "num_group" = input channels / blob 0's second
    // size in each Convolution whose count comes out 2 or more, for writing. Fails
    // "!layers[0].outputBlobs.empty()" without any input blob and
    // "layers[0].outputBlobs[i].total()" for an input without elements (-215, "fixupNet").
    void fixupNet(cv::String* names, int** shapes, size_t count);

    // Appends an input name (no duplicate check); it then addresses an input in setInput.
    void addInput(cv::String& name);

    // The output index `outputName` designates on layer `layerId`: 0 for "", the number for
    // a decimal number (one that does not fit an int fails an assertion), else the layer's
    // own answer (-1 when unknown). An unknown id raises -204 "Layer with requested id=%d not
    // found".
    int resolvePinOutputName(int layerId, const cv::String& outputName) const;

    // The stored parameters of a layer (not a copy). Changes reach write(), not the layers
    // already built. An unknown id raises -204 as above.
    DnnLayerParams& getLayerParams(int layerId);
    const DnnLayerParams& getLayerParams(int layerId) const;

    cv::dnn::Net& net() { return net_; }
    const std::map<int, DnnLayerRecord>& records() const { return layers_; }
    const std::vector<cv::String>& inputNames() const { return inputNames_; }

private:
    const DnnLayerRecord& record(int layerId) const;
    // Record id of the layer part of an output name; -204 when unknown.
    int layerOfOutput(const cv::String& outputName, cv::String& outputPart) const;
    void rebuild();

    std::vector<cv::String> inputNames_;
    std::map<int, DnnLayerRecord> layers_;
    std::map<std::string, int> nameToId_;
    int lastId_ = 0;
    cv::dnn::Net net_;
    std::map<int, int> netIds_;  // record id -> id in net_
    std::vector<cv::String> kept_;
    std::map<std::pair<int, int>, cv::Mat> outputs_;  // (record id, output) of the last pass
    std::map<int, int> outputCounts_;
    std::vector<cv::Mat> inputs_;  // blobs set, by input index
};

}  // namespace korvilan
