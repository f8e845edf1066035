/*
 * Checks the parameter sets derived from a pipeline type, a capture device and an image size. The
 * first test flattens the rule-driven fields of one MesherParams per table row into a string, so a
 * single comparison covers a whole row and a mismatch prints both sides. The second walks the
 * Poisson depth across its limits. The third hands argument lists to getConfigFromArgs and judges
 * both the returned value and the line it logs.
 */
#include "core/params/reconstruction_parameter_sets.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ReconstructionParameterSets, RulesByPipelineAndDevice) {
    const int realSense = DEVICE_TYPE_INTEL_REALSENSE;
    // Pins the enumerator's number, because the rows below pass it on as a plain int; a
    // renumbering ends the test here, before the table runs.
    ASSERT_EQ(realSense, 15);
    const struct {
        int pipeline, device, width;
        const char* expected;
    } cases[] = {
        // normals: full body, window | shifted: object, factor | bottom: on, count, person, height |
        // auxiliary | prepare: cut, smoothing, environment scale, person | process: on, rule
        {PIPELINE_TYPE_OBJECT, 0, 640, "0 5 | 1 1 | 1 -1 0 0.04 | 1 | 1 1 0 0 | 1 50000 100000"},
        {PIPELINE_TYPE_FACE, 0, 628, "0 5 | 0 1 | 1 100 1 0.06 | 1 | 1 1 0 1 | 1 50000 100000"},
        {PIPELINE_TYPE_FACE, realSense, 320, "0 3 | 0 1 | 1 100 1 0.06 | 1 | 1 0.7 0 1 | 1 50000 100000"},
        {PIPELINE_TYPE_FULL_BODY, 0, 1280, "1 3 | 0 0.25 | 1 100 1 0.06 | 1 | 1 1 0 1 | 1 200000 200000"},
        {PIPELINE_TYPE_FULL_BODY, realSense, 640, "1 5 | 0 0.25 | 1 100 1 0.06 | 1 | 0 1 0 1 | 1 200000 200000"},
        {PIPELINE_TYPE_ENVIRONMENT, 0, 640, "0 5 | 0 1 | 0 -1 0 0.04 | 0 | 0 1 1 0 | 0 200000 200000"},
        {PIPELINE_TYPE_UNKNOWN, realSense, 0, "0 3 | 0 1 | 1 -1 0 0.04 | 1 | 1 1 0 0 | 1 50000 100000"},
    };
    for (const auto& c : cases) {
        // The height is 480 in each row, so only pipeline, device and width can explain a
        // difference between two rows.
        const MesherParams m(MainParams(c.pipeline, c.device, c.width, 480));
        std::ostringstream out;
        // Flags print as 0 or 1 and a float 1.0 prints as 1, which is why the expected strings
        // have no words or trailing zeros. The row for FACE with realSense starts "0 3 | 0 1": not
        // full body, window 3, not the object pipeline, shift factor 1.
        out << m.computeNormalsByDepthParams.fullBody << " " << m.computeNormalsByDepthParams.windowSize << " | "
            << m.removeShiftedPointsParams.objectPipeline << " " << m.removeShiftedPointsParams.shiftFactor << " | "
            << m.addBottomPointsParams.enabled << " " << m.addBottomPointsParams.pointsCount << " "
            << m.addBottomPointsParams.personPipeline << " " << m.addBottomPointsParams.height << " | "
            << m.addAuxiliaryPointsParams.enabled << " | " << m.prepareMeshParams.cutBottom << " "
            << m.prepareMeshParams.smoothingFactor << " " << m.prepareMeshParams.environmentScale << " "
            << m.prepareMeshParams.personPipeline << " | " << m.processMeshParams.enabled << " "
            << m.processMeshParams.simplificationRules.at(0).targetCount << " "
            << m.processMeshParams.simplificationRules.at(0).costLimitCount;
        EXPECT_EQ(out.str(), c.expected) << "pipeline " << c.pipeline << ", device " << c.device;
        // An empty rule list would already have thrown in at(0) above, so this guards against
        // extra rules.
        EXPECT_EQ(m.processMeshParams.simplificationRules.size(), 1u);
        EXPECT_EQ(ColorTemperatureCorrectionParams(c.pipeline).enabled,
                  c.pipeline == PIPELINE_TYPE_FACE || c.pipeline == PIPELINE_TYPE_FULL_BODY);
    }
    const MesherParams m(MainParams(PIPELINE_TYPE_FACE, 0, 640, 480));
    EXPECT_EQ(m.poissonReconstructionParams.depth, 9);
    EXPECT_FLOAT_EQ(m.poissonReconstructionParams.pointWeight, 4.0f);
    EXPECT_TRUE(m.poissonReconstructionParams.confidence);
    // prepareMeshParams carries a Poisson set of its own: depth 8 without confidence, next to
    // depth 9 with confidence in the main set. A change to one must not leak into the other.
    EXPECT_EQ(m.prepareMeshParams.poisson.depth, 8);
    EXPECT_FALSE(m.prepareMeshParams.poisson.confidence);
    // NaN compares unequal even to itself, so only isnan can recognise this default.
    EXPECT_TRUE(std::isnan(m.downsamplePointCloudParams.fixedVoxelSize));
    EXPECT_EQ(m.downsamplePointCloudParams.maxPoints, 1500000u);
    EXPECT_EQ(m.joinedCloudCollectorParams.minClusterSize, 10000u);
    EXPECT_EQ(TextureMapperParams().maxValue, 255.0);
    EXPECT_FLOAT_EQ(EyewareLandmarksDetectionParams().minCosine, float(std::cos(CV_PI / 6)));
}

TEST(ReconstructionParameterSets, PoissonDepthIsClampedAndDerivedDepthsFollow) {
    // Depths are held to the range 6 to 12: -3 and 5 rise to 6, while 13 and 1000 drop to 12.
    // fullDepth follows the clamped depth, so a request for 1000 gives 10, not 998.
    const struct {
        int depth, clamped;
    } cases[] = {{-3, 6}, {5, 6}, {6, 6}, {9, 9}, {12, 12}, {13, 12}, {1000, 12}};
    for (const auto& c : cases) {
        const PoissonReconstructionParams p(c.depth, 1.0f, 2.0f, true);
        EXPECT_EQ(p.depth, c.clamped) << c.depth;
        EXPECT_EQ(p.fullDepth, c.clamped - 2) << c.depth;
        EXPECT_EQ(p.solverDepth, c.clamped) << c.depth;
        EXPECT_EQ(p.threads, cv::getNumThreads());
    }
}

TEST(ReconstructionParameterSets, ConfigFromArguments) {
    // The last --config wins, as the row with fast and then default shows. An unknown name such as
    // slow logs the fallback and yields the default instead of failing.
    const struct {
        std::vector<std::string> args;
        int config;
        const char* logged;
    } cases[] = {
        {{"program", "folder"}, PIPELINE_CONFIG_DEFAULT, "used config: default"},
        {{"program", "folder", "--config", "fast"}, PIPELINE_CONFIG_FAST, "used config: fast"},
        {{"program", "--config", "fast"}, PIPELINE_CONFIG_DEFAULT, "used config: default"},  // index 1 is not read
        {{"program", "folder", "--config", "fast", "--config", "default"}, PIPELINE_CONFIG_DEFAULT, "used config: default"},
        {{"program", "folder", "--config", "slow"}, PIPELINE_CONFIG_DEFAULT, "fall back to default config"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        // argv points into the buffers of args, so args must neither change nor go out of scope
        // before the call returns.
        for (std::string& a : args) argv.push_back(&a[0]);
        testing_support::LogCapture log;
        EXPECT_EQ(getConfigFromArgs(int(argv.size()), argv.data()), c.config) << args.back();
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    // A closing --config has no value to read. With argc 3 the option sits at index 2, the
    // increment gives 3, and 3 < 3 fails the check before argv is read past its end.
    std::vector<std::string> args = {"program", "folder", "--config"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    EXPECT_CHECK_FAILURE(getConfigFromArgs(int(argv.size()), argv.data()), "++i < argc");
}

}  // namespace
