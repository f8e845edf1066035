// The whole avatar from astronaut.png with the demo resource folder: wall seconds of the run,
// each stage's share (from the progress reports), the network call apart, and the peak
// resident memory. Goals: head/mobile with a resource haircut, the 51 blendshapes and
// parametric eyes under 4 s without the network call; the generated haircut adds at most
// 15 % to the wall time; peak under 3 GB.
#include "core/params/head_pipeline_parameters.h"
#include "core/params/resource_names.h"
#include "core/startup.h"
#include "demo_resources/demo_blendshapes.h"
#include "demo_resources/demo_folder.h"
#include "foundation/resources/resource_encryptor.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/resources/resource_policy.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/head_pipeline/run_head_pipeline_app.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holding a unique_ptr makes this type movable but not copyable, and the manager stays installed
// as long as the static in folder() lives.
struct Folder {
    std::string root;
    std::unique_ptr<korvilan::ScopedResourceManager> store;
    cv::Mat photo;
};

Folder& folder() {
    static Folder f = [] {
        Folder out;
        ensureKorvilanInitialized("bench_head_pipeline_full", "", false);
        out.root = (fs::temp_directory_path() / "plenmor_bench_head_pipeline_full").string();
        // The path is the same for every process run, so files left by an earlier one are cleared
        // before new ones are written.
        fs::remove_all(out.root);
        out.photo = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
        demo_resources::DemoFolderOptions options;
        options.faceBox = demo_resources::photoFaceBox(out.photo, PLENMOR_FACE_CASCADE);
        options.blendshapeSets = demo_resources::writeDemoBlendshapeSets;
        {
            // The inner block destroys the writer before a resource manager is created over the
            // same folder.
            demo_resources::ResourceFolderWriter writer(out.root + "/resources");
            demo_resources::writeDemoFolder(writer, options);
        }
        out.store = std::make_unique<korvilan::ScopedResourceManager>(std::make_unique<korvilan::ResourceManagerFilesystem>(
            out.root + "/resources",
            new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
        return out;
    }();
    return f;
}

// This is the high-water mark of the whole process and never falls: a later benchmark reports at
// least the peak of those before it, folder setup included.
double peakResidentGigabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / (1024.0 * 1024.0);  // kilobytes on Linux
}

// One run; `stages` gets the seconds from each progress value to the next.
double runOnce(HeadPipelineSubtype subtype, bool generated, std::map<float, double>& stages) {
    // The first call builds the folder, ahead of `start`, which keeps that work out of the
    // returned seconds.
    Folder& f = folder();
    HeadPipelineParameters p;
    p.pipelineSubtype = subtype;
    p.outputMode = 0;
    p.parametricEyesTexture = true;
    p.haircuts = {demo_resources::kDemoHaircuts[0]};
    // Added to the resource haircut, not put in its place, so the difference between the two
    // settings is the cost of the extra haircut.
    if (generated) p.haircuts.push_back(resourceNames::generatedHaircutId);
    p.blendshapes = {demo_resources::kDemoBlendshapeSet};
    const std::string out = f.root + "/avatar";
    fs::remove_all(out);
    korvilan::InputImageData input;
    input.image = f.photo;
    using Clock = std::chrono::steady_clock;
    // Taken before the manager is created, so its creation counts in the wall time and in the
    // stage that starts at 0.
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    float lastValue = 0.f;
    const std::unique_ptr<korvilan::DnnManager> manager(korvilan::createDnnManager());
    const int code = korvilan::runHeadPipelineApp(
        *manager, input, p, out, "",
        [&](float v) {
            // One clock reading ends a stage and starts the next, leaving no gap between them. The
            // time is filed under the previous value: 0.05 reported at 2 s and 0.5 at 5 s adds 3 s
            // to stages[0.05].
            const Clock::time_point now = Clock::now();
            stages[lastValue] += std::chrono::duration<double>(now - last).count();
            last = now;
            lastValue = v;
        },
        nullptr);
    if (code != 0) std::fprintf(stderr, "the run returned %d\n", code);
    // Includes the time after the last report, which no stage receives, so the stages can add up
    // to less than this. The manager is destroyed after the value is computed and is not counted.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_WholeAvatar(benchmark::State& state) {
    const auto subtype = static_cast<HeadPipelineSubtype>(state.range(0));
    const bool generated = state.range(1) != 0;
    std::map<float, double> stages;
    double wall = 0;
    int runs = 0;
    for (auto _ : state) {
        wall += runOnce(subtype, generated, stages);
        ++runs;
    }
    // 0.05 to 0.5 is the network call.
    const double network = stages.count(0.05f) ? stages[0.05f] / runs : 0.0;
    state.counters["wall_s"] = wall / runs;
    // Both terms are per run: 9 s of wall time and 6 s of network over 2 runs give 4.5 - 3 = 1.5.
    state.counters["without_network_s"] = wall / runs - network;
    state.counters["network_s"] = network;
    state.counters["peak_rss_GB"] = peakResidentGigabytes();
    std::printf("%s%s, %d threads: per stage (from progress value, seconds)\n", headPipelineSubtypeNames[subtype],
                generated ? " with the generated haircut" : "", cv::getNumThreads());
    // The map is ordered by progress value, so the stages print in the order of the run, averaged
    // over the runs.
    for (const auto& [from, seconds] : stages) std::printf("  %.2f  %.3f\n", from, seconds / runs);
}
// Each pair is the subtype and the generated haircut flag. The first two differ only in the flag,
// which gives the comparison for the 15 % goal.
BENCHMARK(BM_WholeAvatar)
    ->Args({HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 0})
    ->Args({HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 1})
    ->Args({HEAD_PIPELINE_SUBTYPE_BUST_MOBILE, 1})
    ->Args({HEAD_PIPELINE_SUBTYPE_BUST_STATIC, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
