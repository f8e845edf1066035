// Triangle mesh of an oriented point cloud by screened Poisson surface reconstruction, through
// the platform's reconstruction kit (src/platform/poisson).
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/poisson/cmd_line_parameter.h"

namespace korvilan {

// The process-wide table of the kit's settings, built when the library is loaded. Nothing
// parses options, so no "set" flag is ever raised; each reconstruction writes 2.0 into
// PointWeight. Values are atomics: concurrent reconstructions may write it.
struct PoissonReconSettings {
    template <typename T>
    using Parameter = PoissonRecon::cmdLineParameter<T>;
    using Flag = PoissonRecon::cmdLineReadable;

    Parameter<std::string> In{"in", ""}, Out{"out", ""}, TempDir{"tempDir", ""}, VoxelGrid{"voxel", ""},
        Tree{"tree", ""}, Transform{"xForm", ""};
    Flag Performance{"performance"}, NoComments{"noComments"}, PolygonMesh{"polygonMesh"}, Colors{"colors"},
        Normals{"normals"}, LinearFit{"linearFit"}, PrimalVoxel{"primalVoxel"}, ExactInterpolation{"exact"},
        Verbose{"verbose"}, ShowResidual{"showResidual"}, Density{"density"}, NonManifold{"nonManifold"},
        ASCII{"ascii"};
    Parameter<int> Depth{"depth", 8}, KernelDepth{"kernelDepth", 0}, FullDepth{"fullDepth", 5},
        Iters{"iters", 8}, BaseDepth{"baseDepth", 0}, BaseVCycles{"baseVCycles", 1}, MaxMemoryGB{"maxMemory", 0},
        Threads{"threads", 1};
    Parameter<float> Width{"width", 0.0f}, Scale{"scale", 1.1f}, SamplesPerNode{"samplesPerNode", 1.5f},
        CGSolverAccuracy{"cgAccuracy", 0.001f}, PointWeight{"pointWeight", 0.0f}, Confidence{"confidence", 0.0f},
        ConfidenceBias{"confidenceBias", 0.0f}, DataX{"data", 32.0f};

    PoissonReconSettings();
};

PoissonReconSettings& poissonReconSettings();

// Reconstructs the closed surface of the oriented cloud (normal i belongs to point i; any
// length, zero or NaN normals drop their point) and writes it in the cloud's frame: vertices,
// and faces of three indices into them. A null output is not produced; outputs are replaced.
// threads >= 1 is the OpenMP thread count of the calling thread for the call; afterwards it is
// set to OpenCV's thread count (also on an exception). threads <= 0 leaves it alone.
// Lengths that differ: failed check "cloud.size() == normals.size()", nothing changed. A cloud
// with no usable point, or whose points coincide, gives empty outputs and a warning.
void computeMesh_cuttingEdge(const std::vector<cv::Point3_<float>>& cloud,
                             const std::vector<cv::Point3_<float>>& normals,
                             std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                             int threads);

}  // namespace korvilan
