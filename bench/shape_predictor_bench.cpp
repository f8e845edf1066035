// The compact shape predictor against dlib's on the astronaut photo (python3-skimage) in dlib's
// face box: loading the model (the compact file against Debian's float model), one run, and
// the 16-run average (ours on the task manager, dlib's as 16 runs on the same jittered boxes).
// The run ends with each pair side by side and the ratio ours / dlib.
#include "face/alignment/shape_predictor.h"
#include "foundation/task_manager.h"

#include <benchmark/benchmark.h>
#include <dlib/serialize.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The dlib side (dlib_shape_predictor_reference.cpp).
extern "C" {
// Times two shape predictors on one photo and one face box: ours through dlib's C++ types, the
// reference through these C functions, which pass only opaque pointers and plain arrays. The photo
// and both models are loaded on first use and then shared by the run benchmarks, which call
// ready() first so that loading stays outside their loops. The load benchmarks read their model
// anew in each iteration. RatioReporter collects the times as the runs finish and prints the pairs
// at the end, matching them by benchmark name.
void* dlib_reference_load(const char* path);
void dlib_reference_free(void* predictor);
void* dlib_reference_photo(const char* path, long* box);
void dlib_reference_free_photo(void* grey);
void dlib_reference_predict(void* predictor, const void* grey, const long* box, long* points);
}

namespace {

struct Photo {
    dlib::array2d<unsigned char> grey;  // ours, by the aligner's rule (channel mean)
    void* dlibGrey = nullptr;           // dlib's, by its own rule (the same mean)
    // Starts as an empty rectangle, since dlib's edges are inclusive and right < left means no
    // area.
    long box[4] = {0, 0, -1, -1};
};

// Made on the first call and kept until the program exits. The reference fills the box, and both
// predictors then use it, so they work on the same face.
const Photo& photo() {
    static const Photo* p = [] {
        auto* out = new Photo;
        out->dlibGrey = dlib_reference_photo(PLENMOR_ASTRONAUT_PHOTO, out->box);
        const cv::Mat bgr = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
        out->grey.set_size(bgr.rows, bgr.cols);
        for (int r = 0; r < bgr.rows; ++r)
            for (int c = 0; c < bgr.cols; ++c) {
                const cv::Vec3b px = bgr.at<cv::Vec3b>(r, c);
                // The channels are added as int, so the sum cannot wrap at 255: 200 + 100 + 31 =
                // 331, and 331 / 3 is stored as 110.
                out->grey[r][c] = static_cast<unsigned char>((px[0] + px[1] + px[2]) / 3);
            }
        return out;
    }();
    return *p;
}

dlib::rectangle faceBox() {
    const long* b = photo().box;
    return dlib::rectangle(b[0], b[1], b[2], b[3]);
}

const dlib::shape_predictor& ours() {
    static const dlib::shape_predictor* p = [] {
        auto* predictor = new dlib::shape_predictor;
        dlib::deserialize(PLENMOR_COMPACT_LANDMARK_MODEL) >> *predictor;
        return predictor;
    }();
    return *p;
}

void* theirs() {
    static void* p = dlib_reference_load(PLENMOR_LANDMARK_MODEL);
    return p;
}

// Forces the photo and the reference model to load before the caller's timed loop. On false the
// error is already recorded in the state, and the caller must return without entering the loop.
bool ready(benchmark::State& state) {
    if (photo().dlibGrey && theirs()) return true;
    state.SkipWithError("dlib found no face, or its model could not be read");
    return false;
}

void BM_OursLoad(benchmark::State& state) {
    for (auto _ : state) {
        dlib::shape_predictor predictor;
        dlib::deserialize(PLENMOR_COMPACT_LANDMARK_MODEL) >> predictor;
        benchmark::DoNotOptimize(predictor.num_parts());
    }
}

void BM_DlibLoad(benchmark::State& state) {
    for (auto _ : state) {
        void* predictor = dlib_reference_load(PLENMOR_LANDMARK_MODEL);
        // The pointer is handed to DoNotOptimize before it is freed; the freeing counts towards
        // the measured time, as the predictor's destructor does in BM_OursLoad.
        benchmark::DoNotOptimize(predictor);
        dlib_reference_free(predictor);
    }
}

void BM_OursSingleRun(benchmark::State& state) {
    if (!ready(state)) return;
    dlib::shape_predictor predictor = ours();
    for (auto _ : state) benchmark::DoNotOptimize(predictor(photo().grey, faceBox(), false).part(30));
}

void BM_DlibSingleRun(benchmark::State& state) {
    if (!ready(state)) return;
    long points[136];
    for (auto _ : state) {
        dlib_reference_predict(theirs(), photo().dlibGrey, photo().box, points);
        benchmark::DoNotOptimize(points[60]);
    }
}

void BM_OursSixteenRuns(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(ours()(photo().grey, 16, faceBox()).part(30));
    state.counters["tasks"] = static_cast<double>(NUM_THREADS);
}

void BM_DlibSixteenRuns(benchmark::State& state) {
    if (!ready(state)) return;
    long boxes[16][4], points[136];
    // The sixteen boxes are prepared before the loop, so this side times only the predictions and
    // their summing.
    for (int k = 0; k < 16; ++k) {
        const dlib::rectangle r = dlib::jittered_rect(faceBox(), k);
        const long edges[4] = {r.left(), r.top(), r.right(), r.bottom()};
        std::copy(edges, edges + 4, boxes[k]);
    }
    for (auto _ : state) {
        // Zeroed in each iteration, so a sum covers exactly sixteen runs.
        double sum[136] = {};
        for (int k = 0; k < 16; ++k) {
            dlib_reference_predict(theirs(), photo().dlibGrey, boxes[k], points);
            for (int i = 0; i < 136; ++i) sum[i] += static_cast<double>(points[i]);
        }
        benchmark::DoNotOptimize(sum[60]);
    }
}

// Console output, then each pair side by side with its ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Failed runs and runs without iterations are left out, and a later run of the same name
    // replaces the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) milliseconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        const auto show = [&](const char* what, const std::string& ours, const std::string& dlib, const char* goal) {
            // A pair is printed only when both sides were measured, for instance not when a filter
            // leaves one out. The check also keeps operator[] below from inserting a zero and
            // dividing by it.
            if (!milliseconds_.count(ours) || !milliseconds_.count(dlib)) return;
            std::printf("%-12s ours %9.3f ms   dlib %9.3f ms   ratio %.2f (goal %s)\n", what, milliseconds_[ours],
                        milliseconds_[dlib], milliseconds_[ours] / milliseconds_[dlib], goal);
        };
        // The "/real_time" suffix comes from UseRealTime() in main(), so these names must follow
        // any change to the registration there. The goals are only printed; missing one does not
        // change the exit code.
        show("load", "BM_OursLoad/real_time", "BM_DlibLoad/real_time", "<= 0.5");
        show("single run", "BM_OursSingleRun/real_time", "BM_DlibSingleRun/real_time", "<= 1.0");
        show("16 runs", "BM_OursSixteenRuns/real_time", "BM_DlibSixteenRuns/real_time", "none");
    }

private:
    // Keyed by full benchmark name. The values are milliseconds because main() registers every
    // benchmark with that unit, and the adjusted time is given in it.
    std::map<std::string, double> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // These names reappear in RatioReporter::Finalize(), where a pair with a differing name would
    // silently drop out of the summary.
    const std::pair<const char*, void (*)(benchmark::State&)> pairs[] = {
        {"BM_OursLoad", BM_OursLoad},           {"BM_DlibLoad", BM_DlibLoad},
        {"BM_OursSingleRun", BM_OursSingleRun}, {"BM_DlibSingleRun", BM_DlibSingleRun},
        {"BM_OursSixteenRuns", BM_OursSixteenRuns}, {"BM_DlibSixteenRuns", BM_DlibSixteenRuns}};
    for (const auto& [name, body] : pairs)
        benchmark::RegisterBenchmark(name, body)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
