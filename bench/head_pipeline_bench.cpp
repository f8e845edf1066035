// Seconds per stage of whole head pipeline runs on scikit-image's astronaut photo with the
// demo resource folder, from the times of the progress reports. The goal: the stages up to
// the 0.55 report without the network call (0.05 to 0.5) under 0.5 s for head/mobile and
// under 1.5 s for bust/mobile on 8 cores.
#include "core/params/head_pipeline_parameters.h"
#include "core/params/resource_names.h"
#include "demo_resources/demo_folder.h"
#include "foundation/regular_files.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/resources/resource_policy.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/head_pipeline/run_head_pipeline_app.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stages between consecutive reports, named by the report that ends them.
const std::map<float, const char*> kStages = {
    {0.01f, "photo"},     {0.02f, "face_networks"}, {0.03f, "landmarks_crop"}, {0.05f, "hair_colour"},
    {0.5f, "network"},    {0.51f, "head_images"},   {0.52f, "watermarks"},     {0.53f, "reconstruction"},
    {0.54f, "haircut_start_and_cut"}, {0.55f, "colours"}, {0.95f, "haircut_join_and_output"},
};

// The order of setup matters here: the resource folder is written first, the manager is opened
// over it, and at the end the manager goes before the folder.
struct Demo {
    fs::path root;
    cv::Mat photo;
    std::unique_ptr<korvilan::ScopedResourceManager> store;

    Demo() {
        // The process id gives each running process its own folder, so two runs at once do not
        // delete each other's files.
        root = fs::temp_directory_path() / ("plenmor_head_pipeline_bench_" + std::to_string(getpid()));
        cv::setNumThreads(8);
        photo = readImageFile(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
        demo_resources::ResourceFolderWriter writer((root / "resources").string());
        demo_resources::DemoFolderOptions options;
        options.faceBox = demo_resources::photoFaceBox(photo, PLENMOR_FACE_CASCADE);
        demo_resources::writeDemoFolder(writer, options);
        store = std::make_unique<korvilan::ScopedResourceManager>(std::make_unique<korvilan::ResourceManagerFilesystem>(
            (root / "resources").string(),
            new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    }
    ~Demo() {
        // Released by hand because members are destroyed only after this body, which would be
        // after the folder has gone.
        store.reset();
        // The error_code overload reports a failed deletion instead of throwing, since an
        // exception leaving a destructor ends the process.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Built on the first call, which BM_HeadPipeline makes before its timed loop, and shared by both
// subtypes.
Demo& demo() {
    static Demo d;
    return d;
}

void BM_HeadPipeline(benchmark::State& state) {
    Demo& d = demo();
    HeadPipelineParameters parameters;
    parameters.pipelineSubtype = HeadPipelineSubtype(state.range(0));
    parameters.haircuts = {resourceNames::generatedHaircutId};
    korvilan::InputImageData input;
    input.image = d.photo;
    std::map<std::string, double> totals;
    for (auto _ : state) {
        const fs::path out = d.root / "avatar";
        fs::remove_all(out);
        std::vector<std::pair<float, Clock::time_point>> reports;
        // A new manager for every iteration, so nothing it holds carries over to the next run.
        DnnManagerOpenCV manager;
        // The callback only stores the value and the time. Sorting into stages waits until the run
        // is over and so adds nothing to the intervals.
        const int status = korvilan::runHeadPipelineApp(
            manager, input, parameters, out.string(), "",
            [&reports](float v) { reports.emplace_back(v, Clock::now()); }, nullptr);
        if (status != 0) {
            state.SkipWithError("the pipeline failed");
            return;
        }
        double firstHalf = 0;
        // Each interval belongs to the report that ends it, so the first report serves only as a
        // starting time.
        for (size_t i = 1; i < reports.size(); ++i) {
            // The lookup needs exactly the same float as the key. An interval ending in an
            // unlisted value is dropped: with an extra report at 0.25, "network" would hold only
            // the time from 0.25 to 0.5.
            const auto stage = kStages.find(reports[i].first);
            if (stage == kStages.end()) continue;
            const double seconds = std::chrono::duration<double>(reports[i].second - reports[i - 1].second).count();
            totals[stage->second] += seconds;
            // The interval from 0.05 to 0.5 is left out, while the one from 0.5 to 0.51 counts
            // because it ends at 0.51.
            if (reports[i].first <= 0.55f && reports[i].first != 0.5f) firstHalf += seconds;
        }
        totals["first_half_without_network"] += firstHalf;
    }
    // The totals cover all iterations, so 1.2 s summed over 3 runs is shown as 0.4.
    for (const auto& [name, seconds] : totals)
        state.counters[name] = benchmark::Counter(seconds / double(state.iterations()));
}

BENCHMARK(BM_HeadPipeline)
    ->ArgName("subtype")
    ->Arg(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE)
    ->Arg(HEAD_PIPELINE_SUBTYPE_BUST_MOBILE)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
