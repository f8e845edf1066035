// Parameter records of the depth-camera scanning reconstruction's stages (cloud collection,
// normals, clean-up, Poisson meshing, mesh preparation and processing, texture mapping).
// Each stage record picks its values from a MainParams by fixed rules; nothing in this
// library reads them except the colour-temperature correction. p below is the pipeline type.
#pragma once

#include "core/enumerations.h"
#include "core/parameter_records.h"
#include "core/params/pipeline_subtypes.h"

#include <cstdint>
#include <vector>

struct MainParams {
    int pipelineType = PIPELINE_TYPE_UNKNOWN;
    int deviceType = 0;
    int imageWidth = 0;
    int imageHeight = 0;

    MainParams() = default;
    MainParams(int pipelineType, int deviceType, int imageWidth, int imageHeight);
};

struct JoinedCloudCollectorParams {
    int framesCount = 50;
    float maxDepthJump = 3.0f;
    bool useNormals = true;
    float voxelSize = 0.002f;
    int minPointsCount = 1000;
    float maxAngle = 0.16f;
    int frameStep = 1;
    int neighbourhood = 3;
    double confidenceScale = 121.0;
    float outlierFraction = 0.1f;
    uint64_t minClusterSize = 10000;
    float maxDistance = 10.0f;
};

struct ComputeNormalsByDepthParams {
    bool fullBody;   // p = 3
    int windowSize;  // 5 for images 640 or 628 wide, else 3
    int method = 2;
    explicit ComputeNormalsByDepthParams(const MainParams& main);
};

struct DownsamplePointCloudParams {
    bool enabled = true;
    float fixedVoxelSize;  // NaN: chosen from the cloud
    float minVoxelSize = 0.0005f;
    float maxVoxelSize = 0.0036f;
    float step = 0.5f;
    float keptFraction = 0.95f;
    uint64_t minPoints = 10000;
    uint64_t maxPoints = 1500000;
    explicit DownsamplePointCloudParams(const MainParams& main);
};

struct RemoveShiftedPointsParams {
    bool enabled = true;
    bool objectPipeline;  // p = 1
    float shiftFactor;    // 0.25 for p = 3, else 1.0
    float minShift = 0.01f;
    float searchRadius = 0.01f;
    float maxFraction = 0.1f;
    bool useNormals = true;
    float normalRadius = 0.007f;
    bool removeIsolated = true;
    float isolatedFraction = 0.2f;
    explicit RemoveShiftedPointsParams(const MainParams& main);
};

struct AddBottomPointsParams {
    bool enabled;  // p != 4
    float offset = -0.002f;
    int pointsCount;  // 100 for p 2 or 3, else -1
    float step = 0.01f;
    bool personPipeline;  // p 2 or 3
    int mode = 0;
    float height;  // 0.06 for p 2 or 3, else 0.04
    float spacing = 0.01f;
    float tolerance = 0.001f;
    int iterations = 40;
    float maxAngle = 15.0f;
    bool debug = false;
    explicit AddBottomPointsParams(const MainParams& main);
};

struct FindHolesParams {
    bool enabled = false;
    uint64_t minHoleSize = 3;
    uint64_t maxHoleSize = 10;
    float maxRatio = 0.5f;
    float tolerance = 0.001f;
    explicit FindHolesParams(const MainParams& main);
};

struct AddAuxiliaryPointsParams {
    bool enabled;  // p != 4
    float offset = -0.002f;
    float step = 0.005f;
    float scale = 1.35f;
    float minDistance = 0.0004f;
    float voxelSize = 0.001f;
    float maxDistance = 0.005f;
    int rays = 10;
    float rayFraction = 0.2f;
    int minHits = 1;
    int maxHits = 2;
    float maxDepth = 0.05f;
    float weightScale = 1000.0f;
    float weight = 1.0f;
    float coverage = 0.3f;
    float tolerance = 0.001f;
    float maxAngle = 30.0f;
    explicit AddAuxiliaryPointsParams(const MainParams& main);
};

struct RemoveThinSurfacesParams {
    bool enabled = false;
    float thickness = 0.0035f;
    int iterations = 8;
    explicit RemoveThinSurfacesParams(const MainParams& main);
};

struct ComputeSimplificationWeightsParams {
    bool enabled = true;
    int imageWidth = 320;  // of the shared 320 x 240 low-resolution image
    int radius = 15;
    float minWeight = 0.05f;
    float maxWeight = 2.0f;
    float faceWeight = 10.0f;
};

struct ColorTemperatureCorrectionParams {
    bool enabled;  // p 2 or 3
    float referenceTemperature = 5000.0f;
    float coefficientA = 178.0914f;
    float coefficientB = 76.71563f;
    float coefficientC = 152.456f;
    float coefficientD = -152.32465f;
    explicit ColorTemperatureCorrectionParams(int pipelineType = PIPELINE_TYPE_UNKNOWN);
};

struct PoissonReconstructionParams {
    int depth;  // clamped to 6..12
    float pointWeight;
    float samplesPerNode;
    bool confidence;
    int fullDepth;    // depth - 2
    int solverDepth;  // depth
    int minDepth = 8;
    int cgDepth = 8;
    int threads;  // OpenCV's thread count when built
    int iterations = 1;
    int boundary = 1;
    int maxSolveDepth = 24;
    int kernelDepth = -1;
    float cgAccuracy = 0.001f;
    float scale = 1.1f;
    int degree = 5;
    bool density = false;
    bool linearFit = false;
    PoissonReconstructionParams(int depth, float pointWeight, float samplesPerNode, bool confidence);
};

struct PrepareMeshParams {
    bool enabled = true;
    bool cutBottom;         // p != 4, but false for an Intel RealSense full-body scan
    float smoothingFactor;  // 0.7 for an Intel RealSense face scan, else 1.0
    bool removeSmallPieces = true;
    bool fillHoles = true;
    float environmentScale;  // 1.0 for p = 4, else 0.0
    float minRadius = 2.0f;
    float maxRadius = 4.0f;
    int smoothingIterations = 0;
    int maxFaces = -1;
    uint64_t minFaces = 0;
    bool removeDuplicates = true;
    bool personPipeline;  // p 2 or 3
    uint64_t keptPieces = 0;
    float pieceFraction = 0.05f;
    bool keepLargestOnly = false;
    bool debug = false;
    bool cleanup = true;
    uint64_t minPieceFaces = 3;
    bool watertight = false;
    PoissonReconstructionParams poisson{8, 1.0f, 0.0f, false};
    bool reconstructAgain = false;
    explicit PrepareMeshParams(const MainParams& main);
};

struct ProcessMeshParams {
    bool enabled;  // p != 4
    float offset = -0.001f;
    float tolerance = 0.0001f;
    std::vector<SimplificationRule> simplificationRules;  // one rule by pipeline type
    bool debug = false;
    float weight = 0.1f;
    explicit ProcessMeshParams(const MainParams& main);
};

struct MesherParams {
    MainParams mainParams;
    ComputeNormalsByDepthParams computeNormalsByDepthParams;
    JoinedCloudCollectorParams joinedCloudCollectorParams;
    DownsamplePointCloudParams downsamplePointCloudParams;
    RemoveShiftedPointsParams removeShiftedPointsParams;
    AddBottomPointsParams addBottomPointsParams;
    PoissonReconstructionParams poissonReconstructionParams{9, 4.0f, 0.0f, true};
    FindHolesParams findHolesParams;
    AddAuxiliaryPointsParams addAuxiliaryPointsParams;
    PrepareMeshParams prepareMeshParams;
    ProcessMeshParams processMeshParams;
    explicit MesherParams(const MainParams& main = MainParams());
};

struct TextureMapperParams {
    int seed = 42;
    uint64_t maxPatches = 10000;
    float maxCost = 1e8f;
    float smoothness = 1000.0f;
    int maxIterations = 100000000;
    int minPatchSize = 10;
    float overlap = 0.2f;
    float scale = 1.25f;
    bool debug = false;
    int mode = 0;
    int step = 1;
    float minAngle = 0.1f;
    float offset = -0.25f;
    uint64_t border = 2;
    int levels = 1;
    int maxFaces = 1000;
    int padding = 10;
    float sharpness = 1.2f;
    int tileSize = 64;
    float colorWeight = 100.0f;
    float distanceWeight = 50.0f;
    float minVisibility = 0.05f;
    float blending = 0.5f;
    bool inpaint = false;
    int inpaintRadius = 4;
    float seamWidth = 0.05f;
    bool equalize = false;
    float tolerance = 0.01f;
    bool fillHoles = true;
    int maxHoleSize = 300;
    int forcedImage = -1;
    int minBrightness = 100;
    int maxBrightness = 100;
    double maxValue = 255.0;
    std::vector<int> excludedImages;
    bool useMasks = false;
    bool useDepth = false;
    uint64_t reserved = 0;
    float angleWeight = 50.0f;
    float depthWeight = 10.0f;
    float edgeWeight = 10.0f;
    int firstImage = 0;
    int lastImage = 0;
};

struct EyewareLandmarksDetectionParams {
    float minCosine = 0.8660254f;  // cos 30 degrees
    float maxDistance = 100.0f;
    float scale = 1.1f;
    int step = 1;
    float ratioA = 0.551f;
    float ratioB = 0.126f;
    float offsetX = 0.5f;
    float offsetY = 0.5f;
    float confidence = 0.99f;
    float tolerance = 0.005f;
    uint64_t minCount = 2;
    float marginA = 0.1f;
    float marginB = 0.2f;
};

// "--config <name>" among the arguments from index 2 on (the last one wins; none gives
// "default"); a trailing "--config" fails "++i < argc". Logs "used config: <name>".
PipelineConfig getConfigFromArgs(int argc, char** argv);
