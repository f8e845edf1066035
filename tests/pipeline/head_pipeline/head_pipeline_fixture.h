// Whole head pipeline runs on scikit-image's astronaut photo with the demo resource folder,
// whose face detector is set to the box OpenCV's cascade finds on that photo.
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "core/params/resource_names.h"
#include "demo_resources/demo_blendshapes.h"
#include "demo_resources/demo_folder.h"
#include "foundation/regular_files.h"
#include "foundation/resources/resource_encryptor.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/resources/resource_policy.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/head_pipeline/run_head_pipeline_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace head_pipeline_fixtures {

#if defined(PLENMOR_ASTRONAUT_PHOTO) && defined(PLENMOR_FACE_CASCADE)
// Both macros are needed: with only one defined the flag is false and both paths are empty. The
// tests compile either way and are skipped at run time.
constexpr bool kHaveAstronaut = true;
inline const char* astronautPath() { return PLENMOR_ASTRONAUT_PHOTO; }
inline const char* cascadePath() { return PLENMOR_FACE_CASCADE; }
#else
constexpr bool kHaveAstronaut = false;
inline const char* astronautPath() { return ""; }
inline const char* cascadePath() { return ""; }
#endif

// The demo folder for the astronaut, written once per program and installed as the store.
class AstronautPipeline : public testing::Test {
protected:
    // Without the photo this returns early and the three pointers stay null. That is harmless only
    // because SetUp then skips each test before run() can dereference photo_.
    static void SetUpTestSuite() {
        if (!kHaveAstronaut) return;
        folder_ = new testing_support::TempDir();
        photo_ = new cv::Mat(readImageFile(astronautPath(), cv::IMREAD_COLOR));
        demo_resources::ResourceFolderWriter writer(folder_->path());
        demo_resources::DemoFolderOptions options;
        options.faceBox = demo_resources::photoFaceBox(*photo_, cascadePath());
        options.blendshapeSets = demo_resources::writeDemoBlendshapeSets;
        demo_resources::writeDemoFolder(writer, options);
        // Comes last because the store is built on the path of the folder filled just above.
        installStore();
    }
    static void TearDownTestSuite() {
        // The store goes before the folder it was built on. After an early return above, the
        // pointers are null and deleting them does nothing.
        delete store_;
        delete photo_;
        delete folder_;
        store_ = nullptr;
        photo_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and gtest then leaves the test body out.
        if (!kHaveAstronaut) GTEST_SKIP() << "scikit-image's astronaut photo or OpenCV's face cascade is missing";
    }

    // Needs folder_ to be set and store_ to be null, since the old pointer is overwritten and not
    // freed.
    static void installStore() {
        store_ = new korvilan::ScopedResourceManager(std::make_unique<korvilan::ResourceManagerFilesystem>(
            folder_->path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    }

    static HeadPipelineParameters parameters(HeadPipelineSubtype subtype, bool generatedHaircut) {
        HeadPipelineParameters p;
        p.pipelineSubtype = subtype;
        // Without the flag the haircut list keeps the default of the parameters.
        if (generatedHaircut) p.haircuts = {resourceNames::generatedHaircutId};
        return p;
    }

    // One run on the astronaut; `progress` (when given) gets every reported value.
    static int run(const HeadPipelineParameters& p, const std::string& outputFolder, korvilan::AvatarData* result,
                   std::vector<float>* progress = nullptr, std::function<void(float)> extra = nullptr) {
        korvilan::InputImageData input;
        // Assigning a cv::Mat shares its pixels, so every run reads the same photo buffer.
        input.image = *photo_;
        // Each run has its own manager, so no state in it passes from one test to the next.
        DnnManagerOpenCV manager;
        return korvilan::runHeadPipelineApp(
            manager, input, p, outputFolder, "",
            [progress, extra](float v) {
                // The value is stored before `extra` is called, so a value at which `extra` throws
                // is still the last one in the list.
                if (progress) progress->push_back(v);
                if (extra) extra(v);
            },
            result);
    }

    // Static because the suite's set-up runs before there is a test object.
    static testing_support::TempDir* folder_;
    static cv::Mat* photo_;
    static korvilan::ScopedResourceManager* store_;
};

// Inline definitions let several test sources include this header without defining the members
// twice.
inline testing_support::TempDir* AstronautPipeline::folder_ = nullptr;
inline cv::Mat* AstronautPipeline::photo_ = nullptr;
inline korvilan::ScopedResourceManager* AstronautPipeline::store_ = nullptr;

}  // namespace head_pipeline_fixtures
