// CachedDataset::getAll of colour (640x480 JPEG) and 16-bit depth (PNG) over 200 frames, each
// time on a fresh dataset, on one thread and on eight, interleaved within each iteration so that
// a busy machine slows both alike; "speedup" is the one-thread time over the eight-thread time.
// Then the same getAll again on the filled dataset, with the capture folder moved away so that
// any file it tried to read would fail: "cached_ratio" is its time over the first eight-thread
// load.
#include "capture/dataset/cached_dataset.h"
#include "capture/names/capture_filenames.h"
#include "core/dataset_filenames.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

const int kFrames = 200;

// A private folder, removed with its content at exit.
struct Folder {
    std::string path;
    ~Folder() { cleanDirectory(path, true); }
};

const std::string& captureFolder() {
    static const Folder folder{[] {
        FLAGS_minloglevel = 2;
        initFilenames();
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base && *base ? base : "/tmp") + "/plenmor_dataset_bench_XXXXXX";
        if (!mkdtemp(&path[0])) std::abort();
        cv::RNG rng(7);
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat image(480, 640, CV_8UC3);
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(image, image, cv::Size(0, 0), 2);  // photo-like detail for the codec
            cv::Mat depth(480, 640, CV_16UC1);
            rng.fill(depth, cv::RNG::UNIFORM, 400, 1200);
            if (!cv::imwrite(getFilenameFromMask("bgr_image_%05d.jpg", i, path), image) ||
                !cv::imwrite(getFilenameFromMask("depth_%05d.png", i, path), depth)) {
                std::abort();
            }
        }
        return path;
    }()};
    return folder.path;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void loadAll(CachedDataset& dataset) {
    std::vector<cv::Mat> images, depths;
    dataset.getAll<field::BgrImage>(images, false);
    dataset.getAll<field::Depth16U>(depths, false);
    if (images.size() != kFrames || depths.size() != kFrames || depths.back().type() != CV_16UC1) std::abort();
}

double timedLoad(int threads, CachedDataset& dataset) {
    cv::setNumThreads(threads);
    dataset.init(captureFolder(), kFrames);
    const auto start = std::chrono::steady_clock::now();
    loadAll(dataset);
    return seconds(start);
}

// The second getAll of a filled dataset, with no capture files to read.
double timedCachedLoad(CachedDataset& dataset) {
    const std::string away = captureFolder() + ".away";
    if (std::rename(captureFolder().c_str(), away.c_str()) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    loadAll(dataset);
    const double elapsed = seconds(start);
    if (std::rename(away.c_str(), captureFolder().c_str()) != 0) std::abort();
    return elapsed;
}

void BM_CachedDatasetGetAll(benchmark::State& state) {
    const int saved = cv::getNumThreads();
    CachedDataset dataset;
    timedLoad(8, dataset);  // page cache warm for both
    double one = 0, eight = 0, cached = 0;
    for (auto _ : state) {
        one += timedLoad(1, dataset);
        eight += timedLoad(8, dataset);
        cached += timedCachedLoad(dataset);
    }
    cv::setNumThreads(saved);
    const double n = static_cast<double>(state.iterations());
    state.counters["threads1_ms"] = 1e3 * one / n;
    state.counters["threads8_ms"] = 1e3 * eight / n;
    state.counters["speedup"] = one / eight;
    state.counters["speedup_target"] = 4.0;
    state.counters["cached_ms"] = 1e3 * cached / n;
    state.counters["cached_ratio"] = cached / eight;
    state.counters["cached_ratio_target"] = 0.01;
}
BENCHMARK(BM_CachedDatasetGetAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
