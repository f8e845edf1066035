// importDataset of a 100-frame capture (640x480 JPEG colour, 16-bit depth, two masks and a pose
// per frame), on one thread and on eight, interleaved within each iteration so that a busy
// machine slows both alike; "speedup" is the one-thread time over the eight-thread time.
#include "capture/import/whole_capture.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

const int kFrames = 100;

// A private folder, removed with its content at exit.
struct Folder {
    std::string path;
    ~Folder() { cleanDirectory(path, true); }
};

// The capture, written once.
const std::string& captureFolder() {
    static const Folder folder{[] {
        FLAGS_minloglevel = 2;
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base && *base ? base : "/tmp") + "/plenmor_capture_bench_XXXXXX";
        if (!mkdtemp(&path[0])) std::abort();
        cv::RNG rng(7);
        std::vector<cv::Mat> images, depths, masksObject, masksPlane;
        std::vector<Pose> poses;
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat image(480, 640, CV_8UC3);
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(image, image, cv::Size(0, 0), 2);  // photo-like detail for the codec
            images.push_back(image);
            cv::Mat depth(480, 640, CV_32FC1);
            rng.fill(depth, cv::RNG::UNIFORM, 0.4, 1.2);
            depths.push_back(depth);
            masksObject.emplace_back(480, 640, CV_8UC1, cv::Scalar(0));
            cv::circle(masksObject.back(), cv::Point(320, 240), 150, cv::Scalar(255), -1);
            masksPlane.push_back(255 - masksObject.back());
            PoseRT pose;
            pose.setRvec(0, 0.01 * i, 0);
            pose.setTvec(0, 0, 0.6);
            poses.emplace_back(pose);
        }
        const PinholeCamera camera(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), PoseRT(), cv::Size(640, 480));
        exportDataset(path, &camera, nullptr, nullptr, &images, &depths, &masksObject, &masksPlane, &poses, nullptr,
                      nullptr, nullptr);
        return path;
    }()};
    return folder.path;
}

double timedImport(int threads) {
    cv::setNumThreads(threads);
    std::vector<cv::Mat> images, depths, masksObject, masksPlane;
    std::vector<Pose> poses;
    const auto start = std::chrono::steady_clock::now();
    importDataset(captureFolder(), nullptr, nullptr, nullptr, &images, &depths, &masksObject, &masksPlane, &poses,
                  nullptr, nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (images.size() != kFrames || poses.size() != kFrames) std::abort();
    return seconds;
}

void BM_ImportDataset(benchmark::State& state) {
    const int saved = cv::getNumThreads();
    timedImport(8);  // page cache warm for both
    double one = 0, eight = 0;
    for (auto _ : state) {
        one += timedImport(1);
        eight += timedImport(8);
    }
    cv::setNumThreads(saved);
    const double n = static_cast<double>(state.iterations());
    state.counters["threads1_ms"] = 1e3 * one / n;
    state.counters["threads8_ms"] = 1e3 * eight / n;
    state.counters["speedup"] = one / eight;
    state.counters["target"] = 4.0;
}
BENCHMARK(BM_ImportDataset)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
