// Normals of a 640 x 480 range image (a sphere before a tilted plane) by the spherical method
// without remapping, beside the installed estimator's spherical method with remapping, both
// with their caches built beforehand. The run ends with the ratio of the two (goal: at most
// 1.0).
#include "mesh/normals/sri_without_remapping.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <opencv2/rgbd.hpp>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

const int kRows = 480, kCols = 640;
const cv::Matx33d kCamera(525, 0, 319.5, 0, 525, 239.5, 0, 0, 1);

const cv::Mat& points() {
    static const cv::Mat result = [] {
        cv::Mat_<cv::Vec3f> p(kRows, kCols);
        const cv::Vec3d centre(0.1, 0, 2), planeNormal = cv::normalize(cv::Vec3d(0.3, -0.2, -1));
        const double planeOffset = planeNormal.dot(cv::Vec3d(0, 0, 3));
        for (int i = 0; i < kRows; ++i) {
            for (int j = 0; j < kCols; ++j) {
                const cv::Vec3d d = cv::normalize(cv::Vec3d((j - 319.5) / 525, (i - 239.5) / 525, 1));
                const double b = d.dot(centre), disc = b * b - centre.dot(centre) + 0.5 * 0.5;
                const double t = disc > 0 ? b - std::sqrt(disc) : planeOffset / planeNormal.dot(d);
                p(i, j) = cv::Vec3f(d * t);
            }
        }
        return cv::Mat(p);
    }();
    return result;
}

void BM_SriWithoutRemapping(benchmark::State& state) {
    SRIWithoutRemapping<float> method(kRows, kCols, int(state.range(0)), CV_32F, cv::Mat(kCamera));
    method.cache();
    cv::Mat normals;
    for (auto _ : state) {
        method(points(), normals);
        benchmark::DoNotOptimize(normals.data);
    }
}

void BM_OpenCvSri(benchmark::State& state) {
    cv::rgbd::RgbdNormals method(kRows, kCols, CV_32F, cv::Mat(kCamera), int(state.range(0)),
                                 cv::rgbd::RgbdNormals::RGBD_NORMALS_METHOD_SRI);
    method.initialize();
    cv::Mat normals;
    for (auto _ : state) {
        method(points(), normals);
        benchmark::DoNotOptimize(normals.data);
    }
}

BENCHMARK(BM_SriWithoutRemapping)->ArgName("window")->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvSri)->ArgName("window")->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        // Ours over the installed method, per window size.
        for (const char* w : {"3", "5", "7"}) {
            const std::string ours = std::string("BM_SriWithoutRemapping/window:") + w;
            const std::string theirs = std::string("BM_OpenCvSri/window:") + w;
            if (!times.count(ours) || !times.count(theirs)) continue;
            std::printf("window %s   without remapping %8.3f ms   remapped %8.3f ms   ratio %.2f\n", w, times.at(ours),
                        times.at(theirs), times.at(ours) / times.at(theirs));
        }
    });
}
