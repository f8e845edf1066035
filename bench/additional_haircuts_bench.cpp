// Two resource haircuts added to the demo avatar of astronaut.png through the exported
// interface, beside the same two placed inside generateAvatar (the run's share between its
// 0.75 and 0.8 reports, the haircut stage), in one run. Goal: adding them takes at most 1.3
// times as long (summary line "ratio").
#include "demo_resources/demo_folder.h"
#include "foundation/check.h"
#include "plenmor_2/plenmor_2.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both benchmarks use this pair, so the ratio compares the same work.
const char* const kHaircuts[2] = {demo_resources::kDemoHaircuts[0], demo_resources::kDemoHaircuts[1]};

// The demo folder for the photo, the interface started over it, and one avatar without
// resource haircuts.
const std::string& root() {
    // The static lambda runs once, on the first call. Both benchmarks call root() before their
    // loops, so neither time includes the setup.
    static const std::string path = [] {
        const std::string out = (fs::temp_directory_path() / "plenmor_bench_additional_haircuts").string();
        // The folder name is fixed, so whatever an earlier run left there goes first.
        fs::remove_all(out);
        demo_resources::DemoFolderOptions options;
        options.faceBox = demo_resources::photoFaceBox(cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR),
                                                       PLENMOR_FACE_CASCADE);
        {
            // The inner block destroys the writer before initPlenmor is given the folder.
            demo_resources::ResourceFolderWriter writer(out + "/resources");
            demo_resources::writeDemoFolder(writer, options);
        }
        plenmor_2::setAdvancedLogs(false);
        CHECK_EQ(plenmor_2::initPlenmor("bench_additional_haircuts", (out + "/resources").c_str()), 0);
        fs::create_directories(out + "/avatar");
        plenmor_2::PlenmorParams params;
        params.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
        params.photoPath = PLENMOR_ASTRONAUT_PHOTO;
        // outputDir holds only a pointer, so the string needs a name that outlives the
        // generateAvatar call.
        const std::string avatar = out + "/avatar";
        params.outputDir = avatar.c_str();
        CHECK_EQ(plenmor_2::generateAvatar(params, nullptr), 0);
        return out;
    }();
    return path;
}

// The progress callback is a plain function taking only the value, so its two time points live at
// namespace scope.
Clock::time_point stageStart, stageEnd;
void noteHaircutStage(float value) {
    // Exact float comparison: 0.8f is a rounded value, and only a report of that same float
    // matches. Without both reports the times keep what they last held.
    if (value == 0.75f) stageStart = Clock::now();
    if (value == 0.8f) stageEnd = Clock::now();
}

void BM_PlacedInsideGenerateAvatar(benchmark::State& state) {
    // A folder of its own keeps these runs from overwriting the avatar that BM_AddedToTheAvatar
    // starts from.
    const std::string folder = root() + "/generated";
    fs::create_directories(folder);
    plenmor_2::PlenmorParams params;
    params.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
    params.photoPath = PLENMOR_ASTRONAUT_PHOTO;
    params.outputDir = folder.c_str();
    params.addHaircuts(kHaircuts, 2);
    for (auto _ : state) {
        CHECK_EQ(plenmor_2::generateAvatar(params, &noteHaircutStage), 0);
        // Only the span between the two reports counts, not the whole of generateAvatar;
        // UseManualTime at the registration makes the library use it.
        state.SetIterationTime(std::chrono::duration<double>(stageEnd - stageStart).count());
    }
}

void BM_AddedToTheAvatar(benchmark::State& state) {
    const std::string folder = root() + "/avatar";
    const std::string mesh = folder + "/model.ply";
    for (auto _ : state) {
        CHECK_EQ(plenmor_2::generateAdditionalHaircutsFromList(mesh.c_str(), folder.c_str(), kHaircuts, 2,
                                                               plenmor_2::MESH_FORMAT_PLY, false),
                 0);
    }
}

}  // namespace

// The iteration count and the time type become part of the reported name, which main looks up
// literally. Changing either here without changing main drops the summary line.
BENCHMARK(BM_PlacedInsideGenerateAvatar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_AddedToTheAvatar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& t) {
        const auto placed = t.find("BM_PlacedInsideGenerateAvatar/iterations:5/manual_time");
        const auto added = t.find("BM_AddedToTheAvatar/iterations:5/real_time");
        // A benchmark filter may have left one of them out.
        if (placed == t.end() || added == t.end()) return;
        std::printf("ratio (adding two haircuts / placing them inside generateAvatar): %.2f (goal at most 1.3)\n",
                    added->second / placed->second);
    });
}
