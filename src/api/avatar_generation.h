// The translation of a generation request into one head pipeline run, and the run itself.
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/pipeline_records.h"
#include "plenmor_2/plenmor_2.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>

// 0 (head) runs "head/mobile", 1 (bust) "bust/mobile"; any other value logs ERROR
// "Invalid subtype <value>" and raises std::logic_error with that text.
HeadPipelineSubtype castSubtype(plenmor_2::PlenmorPipelineSubtype subtype);

// (blue, green, red, 0) of a non-null colour.
cv::Scalar sdkColorToCvScalar(const plenmor_2::PlenmorColorRgb* color);

namespace plenmor {

// The parameters of one run: defaults, the request's own fields (names in canonical form),
// its JSON text, then its parameters file when that exists, and last the output mode (0 with
// an output folder, 2 without). Null name arrays with a non-zero count, or null names, raise
// std::invalid_argument; a name with a ".." piece fails its check.
HeadPipelineParameters buildHeadPipelineParameters(const plenmor_2::PlenmorParams& params);

// What generateAvatar runs; korvilan::runHeadPipelineApp unless replaced.
using HeadPipelineRunner =
    std::function<int(korvilan::DnnManager& dnnManager, const korvilan::InputImageData& input,
                      const HeadPipelineParameters& parameters, const std::string& outputFolder,
                      const std::string& inferenceServer, std::function<void(float)> progress,
                      korvilan::AvatarData* result)>;

// Installs `runner` (an empty function restores the driver) and returns the one it replaces.
// For tests, which run generations over drivers of known output.
HeadPipelineRunner setHeadPipelineRunner(HeadPipelineRunner runner);

}  // namespace plenmor
