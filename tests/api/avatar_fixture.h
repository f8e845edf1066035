// A started interface over a resource folder of its own, a driver of known output in place of
// the head pipeline, and small avatars to hand back through it.
#pragma once

#include "api/avatar_generation.h"
#include "api/avatar_result.h"
#include "api/plenmor_vars.h"
#include "plenmor_2/plenmor_2.h"

#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

namespace api_fixtures {

using P3 = cv::Point3_<float>;
using Uv = std::vector<std::vector<cv::Point_<double>>>;

// Two triangles over 0..1 coordinates, vertices shifted by `shift` so results can be told apart.
inline korvilan::PlenmorModel model(float shift, const cv::Mat& texture) {
    korvilan::PlenmorModel m;
    m.vertices = {{shift, 0, 0}, {shift + 1, 0, 0}, {shift, 1, 0}, {shift + 1, 1, 0.5f}};
    m.faces = {{0, 1, 2}, {2, 1, 3}};
    m.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {0.25, 0.5}}};
    m.texture = texture;
    return m;
}

// A texture of distinct bytes.
inline cv::Mat texture(int rows, int cols, int type = CV_8UC3) {
    cv::Mat t(rows, cols, type);
    for (size_t i = 0; i < t.total() * t.elemSize(); ++i) t.data[i] = static_cast<uchar>(7 * i + 1);
    return t;
}

// What the stand-in driver saw and what it hands back.
struct FakeRun {
    int status = 0;
    korvilan::AvatarData result;  // copied into the run's record
    std::vector<float> progress;  // reported in order
    bool throws = false;
    int calls = 0;
    HeadPipelineParameters parameters;
    korvilan::InputImageData input;
    std::string outputFolder;
    std::string inferenceServer;
};

class InterfaceWithFakeDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plenmor_2::initPlenmor("api_test", store.root().c_str()), 0);
        previous = plenmor::setHeadPipelineRunner([this](korvilan::DnnManager&, const korvilan::InputImageData& input,
                                                         const HeadPipelineParameters& parameters,
                                                         const std::string& outputFolder,
                                                         const std::string& inferenceServer,
                                                         std::function<void(float)> progress,
                                                         korvilan::AvatarData* result) {
            ++run.calls;
            run.parameters = parameters;
            run.input = input;
            run.outputFolder = outputFolder;
            run.inferenceServer = inferenceServer;
            for (float p : run.progress) progress(p);
            result->avatar = run.result.avatar;
            result->haircuts = run.result.haircuts;
            result->modelInfo = run.result.modelInfo;
            if (run.throws) throw std::runtime_error("the stand-in driver failed");
            return run.status;
        });
    }
    void TearDown() override {
        plenmor::setHeadPipelineRunner(previous);
        // The next test finds the state as a fresh process has it.
        korvilan::AvatarData empty;
        plenmor::handleAvatarModelResult(empty);
        vars.loadedMeshPath.clear();
        EXPECT_EQ(plenmor_2::releasePlenmor(), 0);
    }

    // A request for a head from "photo.png", kept in memory unless `outputDir` is given.
    static void request(plenmor_2::PlenmorParams& params, const char* outputDir = nullptr) {
        params.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
        params.photoPath = "photo.png";
        params.outputDir = outputDir;
    }
    int generate(const char* outputDir = nullptr, void (*progress)(float) = nullptr) {
        plenmor_2::PlenmorParams params;
        request(params, outputDir);
        return plenmor_2::generateAvatar(params, progress);
    }

    testing_support::TempResourceFolder store;
    FakeRun run;
    plenmor::HeadPipelineRunner previous;
    plenmor::PlenmorVars& vars = plenmor::PlenmorVars::instance();
};

}  // namespace api_fixtures
