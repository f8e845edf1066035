// Layer records of the binary network format: a layer's parameter block and its connections,
// as the network model keeps them.
//
// Parameter keys of the format: "data_format" (0 or absent plain float weights, 1 float
// convolution weights packed on reading, 2 8-bit codes, 3 16-bit codes; quantised layers end
// their blobs with a 1 x 2 float range {lo, hi}, a code q standing for lo + q*(hi - lo)/L with
// L = 256 or 65536), "xbl" (column-block width of packed weights, set on reading), "num_group",
// "dilation", "kernel_size" (else "kernel_w" and "kernel_h") and "relu_slope".
#pragma once

#include "nn/dnn/input_stream.h"

#include <opencv2/dnn.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace korvilan {

// The dnn module's layer parameters with the reader's fast-path mark: true when the layer may
// run on the installed kernels and so keeps its weights packed or quantised.
class DnnLayerParams : public cv::dnn::LayerParams {
public:
    bool fastPath = false;

    // Reads one parameter block. False only when the source is already at its end. On the
    // way in, a Convolution's weights are packed for the kernels (adding "xbl", and
    // "data_format" 1 for float weights), or, when the kernels cannot serve the layer (not
    // installed, "dilation" > 1, "num_group" > 1), packed or quantised weights are turned
    // back into plain floats with any scale blob folded in and only weights and bias kept.
    // Weights stored packed (a stored "xbl") are unpacked first. Cut or malformed data, and
    // a convolution to be packed without kernel size keys, raise cv::Exception.
    bool read(InputStream& in);

    // The block as the format stores it; weights held packed are written in plain order
    // without "xbl". With the kernels installed, mode 1 or 2 writes float weights of an
    // InnerProduct, or of a Convolution with a multiple of 8 output channels, as 8- or
    // 16-bit codes with their range ("data_format" mode + 1, a zero bias added to a layer
    // without one). Weights that are NaN or infinite cannot be quantised (CheckFailure).
    void write(std::string& out, int mode) const;
    void write(FILE* file, int mode) const;
};

struct LayerPin {
    int lid = -1;  // layer id
    int oid = -1;  // output index
};

struct DnnLayerRecord {
    int id = -1;
    std::string name;
    std::string type;
    DnnLayerParams params;
    std::vector<LayerPin> inputs;     // one per input, in input order
    std::set<int> inputLayerIds;
    std::set<int> requiredOutputs;    // outputs that other layers read
    std::vector<LayerPin> consumers;  // (consumer id, output index)
    bool skip = false;
    int flag = 0;
};

// One record; false when the source ends before the id or right after it, or when the
// parameter block finds the source at its end. Data cut anywhere else raises cv::Exception.
bool readLayerRecord(InputStream& in, DnnLayerRecord& record);
void writeLayerRecord(std::string& out, const DnnLayerRecord& record, int mode);

}  // namespace korvilan
