/*
 * Ties the task pool and the kernels' installation in the dnn module to one object's construction.
 */
#include "nn/manager/dnn_init.h"

#include "foundation/check.h"
#include "nn/conv_gemm.h"
#include "nn/dnn/fast_ops.h"
#include "nn/gemva.h"

namespace korvilan {

DnnInit::DnnInit(bool flag) {
    init_.init(flag);
    try {
        set_fast_ops(&fast_conv, &gemva);
        LOG(INFO) << "AVX support enabled, set_fast_ops enabled";
    } catch (...) {
        // The destructor does not run when the constructor throws.
        init_.deinit();
        throw;
    }
}

DnnInit::~DnnInit() {
    set_fast_ops(nullptr, nullptr);
    init_.deinit();
}

}  // namespace korvilan
