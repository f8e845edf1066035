/*
 * Derives the settings of the reconstruction stages from the pipeline type, the device type and
 * the image width. MesherParams passes one MainParams to eight parameter sets, so they all
 * describe the same run. The colour temperature set takes just a pipeline type and the Poisson set
 * takes explicit numbers. Separately, getConfigFromArgs picks the named configuration from the
 * command line.
 */
#include "core/params/reconstruction_parameter_sets.h"

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace {

// Face and full body count as persons; object and environment scans do not.
bool isPerson(int p) { return p == PIPELINE_TYPE_FACE || p == PIPELINE_TYPE_FULL_BODY; }

}  // namespace

MainParams::MainParams(int pipelineType_, int deviceType_, int imageWidth_, int imageHeight_)
    : pipelineType(pipelineType_), deviceType(deviceType_), imageWidth(imageWidth_), imageHeight(imageHeight_) {}

// Image widths of 640 and 628 get a window of 5, and any other width gets 3.
ComputeNormalsByDepthParams::ComputeNormalsByDepthParams(const MainParams& main)
    : fullBody(main.pipelineType == PIPELINE_TYPE_FULL_BODY),
      windowSize(main.imageWidth == 640 || main.imageWidth == 628 ? 5 : 3) {}

// NaN marks the voxel size as not fixed. It compares unequal to everything, itself included, so it
// has to be detected with an isnan test.
DownsamplePointCloudParams::DownsamplePointCloudParams(const MainParams&)
    : fixedVoxelSize(std::numeric_limits<float>::quiet_NaN()) {}

RemoveShiftedPointsParams::RemoveShiftedPointsParams(const MainParams& main)
    : objectPipeline(main.pipelineType == PIPELINE_TYPE_OBJECT),
      shiftFactor(main.pipelineType == PIPELINE_TYPE_FULL_BODY ? 0.25f : 1.0f) {}

// A face or full body gets 100 points and height 0.06, an object gets -1 and 0.04. An environment
// carries the object's numbers too, but with the step disabled.
AddBottomPointsParams::AddBottomPointsParams(const MainParams& main)
    : enabled(main.pipelineType != PIPELINE_TYPE_ENVIRONMENT),
      pointsCount(isPerson(main.pipelineType) ? 100 : -1),
      personPipeline(isPerson(main.pipelineType)),
      height(isPerson(main.pipelineType) ? 0.06f : 0.04f) {}

FindHolesParams::FindHolesParams(const MainParams&) {}

AddAuxiliaryPointsParams::AddAuxiliaryPointsParams(const MainParams& main)
    : enabled(main.pipelineType != PIPELINE_TYPE_ENVIRONMENT) {}

RemoveThinSurfacesParams::RemoveThinSurfacesParams(const MainParams&) {}

ColorTemperatureCorrectionParams::ColorTemperatureCorrectionParams(int pipelineType)
    : enabled(isPerson(pipelineType)) {}

// The depth is clamped to 6..12 and the other two depths follow the clamped member, not the
// argument: 14 gives depth 12, fullDepth 10 and solverDepth 12, while 3 gives 6, 4 and 6. Members
// are initialised in declaration order, so depth must be declared before both. The thread count is
// OpenCV's setting at construction time.
PoissonReconstructionParams::PoissonReconstructionParams(int depth_, float pointWeight_, float samplesPerNode_,
                                                         bool confidence_)
    : depth(std::min(12, std::max(6, depth_))),
      pointWeight(pointWeight_),
      samplesPerNode(samplesPerNode_),
      confidence(confidence_),
      fullDepth(depth - 2),
      solverDepth(depth),
      threads(cv::getNumThreads()) {}

// The bottom is cut except for environments and for full bodies on DEVICE_TYPE_INTEL_REALSENSE.
// That device also lowers the smoothing factor to 0.7, but only for faces.
PrepareMeshParams::PrepareMeshParams(const MainParams& main)
    : cutBottom(main.pipelineType != PIPELINE_TYPE_ENVIRONMENT &&
                !(main.deviceType == DEVICE_TYPE_INTEL_REALSENSE && main.pipelineType == PIPELINE_TYPE_FULL_BODY)),
      smoothingFactor(main.deviceType == DEVICE_TYPE_INTEL_REALSENSE && main.pipelineType == PIPELINE_TYPE_FACE ? 0.7f
                                                                                                                  : 1.0f),
      environmentScale(main.pipelineType == PIPELINE_TYPE_ENVIRONMENT ? 1.0f : 0.0f),
      personPipeline(isPerson(main.pipelineType)) {}

ProcessMeshParams::ProcessMeshParams(const MainParams& main) : enabled(main.pipelineType != PIPELINE_TYPE_ENVIRONMENT) {
    // Full bodies and environments share one rule, faces and objects the other. An environment
    // receives its rule even though enabled is false for it.
    if (main.pipelineType == PIPELINE_TYPE_FULL_BODY || main.pipelineType == PIPELINE_TYPE_ENVIRONMENT) {
        simplificationRules.emplace_back(200000, 200000, 0.001f, 0.00001f);
    } else {
        simplificationRules.emplace_back(50000, 100000, 0.00001f, 0.0000001f);
    }
}

MesherParams::MesherParams(const MainParams& main)
    : mainParams(main),
      computeNormalsByDepthParams(main),
      downsamplePointCloudParams(main),
      removeShiftedPointsParams(main),
      addBottomPointsParams(main),
      findHolesParams(main),
      addAuxiliaryPointsParams(main),
      prepareMeshParams(main),
      processMeshParams(main) {}

PipelineConfig getConfigFromArgs(int argc, char** argv) {
    PipelineConfig config = PIPELINE_CONFIG_DEFAULT;
    // Scanning starts at index 2, so the program name and the first argument are never taken for
    // the option. If the option is repeated, the last one wins.
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) != "--config") continue;
        // The increment moves on to the option's value and the check demands that there is one.
        // With the arguments "prog in --config fast", the match is at i = 2 and "fast" is read at
        // i = 3, giving PIPELINE_CONFIG_FAST; the loop then continues after the value.
        CHECK(++i < argc);
        config = string2pipelineConfig(argv[i]);
    }
    LOG(INFO) << "used config: " << pipelineConfig2string(config);
    return config;
}
