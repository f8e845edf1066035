// The HOG face detector against dlib's on the astronaut photo (python3-skimage) in grey (the
// channel mean): feature extraction (cells of 8, paddings of 10) and full detection with the
// embedded classifier at 1 and 8 tasks, beside dlib's extract_fhog_features and its frontal
// face detector restricted to the first sub-detector (dlib scans on one thread). The run ends
// with the ratios ours / dlib next to their goals.
#include "face/detection/hog/hog_face_detector.h"
#include "foundation/codecs/base64.h"
#include "foundation/task_manager.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <sstream>
#include <string>

extern "C" {
void* dlib_hog_reference_create(const unsigned char* data, long rows, long cols, long step);
void dlib_hog_reference_free(void* reference);
long dlib_hog_reference_features(void* reference);
long dlib_hog_reference_detect(void* reference);
}

namespace {

cv::Mat& grey() {
    static cv::Mat image = [] {
        const cv::Mat bgr = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
        cv::Mat g(bgr.rows, bgr.cols, CV_8UC1);
        for (int r = 0; r < bgr.rows; ++r)
            for (int c = 0; c < bgr.cols; ++c) {
                const cv::Vec3b px = bgr.at<cv::Vec3b>(r, c);
                g.at<uint8_t>(r, c) = static_cast<uint8_t>((px[0] + px[1] + px[2]) / 3);
            }
        return g;
    }();
    return image;
}

void* reference() {
    static void* r = dlib_hog_reference_create(grey().data, grey().rows, grey().cols, long(grey().step));
    return r;
}

dlib_classifier* classifier() {
    static dlib_classifier* c = [] {
        std::string bytes;
        base64::decoder(65536).decode(get_file_dlib_classifier_dat(), bytes);
        std::istringstream in(bytes);
        return load_dlib_classifier(in);
    }();
    return c;
}

void BM_OursFeatures(benchmark::State& state) {
    hog_data features;
    for (auto _ : state) {
        compute_hog_features(grey(), &features, 8, 10, 10, nullptr);
        benchmark::DoNotOptimize(features.values.data());
    }
}

void BM_DlibFeatures(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dlib_hog_reference_features(reference()));
}

void BM_OursDetect(benchmark::State& state) {
    const uint64_t saved = NUM_THREADS;
    NUM_THREADS = uint64_t(state.range(0));
    fvec<rect_detection> found;
    for (auto _ : state) {
        dlib_detect(classifier(), grey(), found, nullptr, 0.0);
        benchmark::DoNotOptimize(found.size());
    }
    NUM_THREADS = saved;
    state.counters["faces"] = double(found.size());
}

void BM_DlibDetect(benchmark::State& state) {
    long faces = 0;
    for (auto _ : state) benchmark::DoNotOptimize(faces = dlib_hog_reference_detect(reference()));
    state.counters["faces"] = double(faces);
}

void summary(const bench_support::Times& t) {
    const auto show = [&](const char* what, const std::string& ours, const std::string& dlib, const char* goal) {
        if (!t.count(ours) || !t.count(dlib)) return;
        std::printf("%-22s ours %9.3f ms   dlib %9.3f ms   ratio %.2f (goal %s)\n", what, t.at(ours), t.at(dlib),
                    t.at(ours) / t.at(dlib), goal);
    };
    show("features, 1 thread", "BM_OursFeatures/real_time", "BM_DlibFeatures/real_time", "<= 1.0");
    show("detection, 1 thread", "BM_OursDetect/1/real_time", "BM_DlibDetect/real_time", "<= 1.0");
    show("detection, 8 threads", "BM_OursDetect/8/real_time", "BM_DlibDetect/real_time", "<= 0.5");
}

}  // namespace

int main(int argc, char** argv) {
    // Both sides load before any timing: dlib's detector takes half a second to deserialise.
    if (!reference() || !classifier() || grey().empty()) return 1;
    benchmark::RegisterBenchmark("BM_OursFeatures", BM_OursFeatures)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DlibFeatures", BM_DlibFeatures)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_OursDetect", BM_OursDetect)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DlibDetect", BM_DlibDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
    return bench_support::runWithSummary(argc, argv, summary);
}
