// renderMesh on a synthetic head of about 130k faces (a lat-long ellipsoid with a nose and
// brows, textured through spherical coordinates), filling a 300 x 400 and a 2592 x 1936
// image. Two output sets: mask, face indices and depth (the visibility's), and colour with
// depth (the landmark search's). Each runs on one thread and on all cores; the ratio of the
// two times is the parallel speed-up.
//
// Beside it renderMeshWithTransparency on the same head with a texture of alpha 160, so that
// front and back are both composited, and the same mask and colour outputs; the run ends
// with the ratio of its time to renderMesh's colour render (goal: at most 4 at 2592 x 1936).
#include "mesh/rendering/mesh_renderer.h"
#include "mesh/rendering/transparent_renderer.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include "foundation/check.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

const korvilan::Mesh& headMesh() {
    static const korvilan::Mesh mesh = [] {
        FLAGS_minloglevel = 2;
        const size_t rings = 256, segments = 254;  // 2 * 256 * 254 - 2 * 254 = 129540 faces
        korvilan::Mesh m;
        auto point = [](double theta, double phi) {
            // Nose towards -z (the camera), brows above it.
            const double nose = 0.12 * std::exp(-(std::pow((theta - 1.75) / 0.25, 2) + std::pow(phi / 0.22, 2)));
            const double brows =
                0.04 * std::exp(-(std::pow((theta - 1.25) / 0.08, 2) + std::pow(std::fabs(phi) - 0.35, 2) / 0.03));
            const double r = 1.0 + nose + brows;
            return cv::Point3_<float>(float(0.08 * r * std::sin(theta) * std::sin(phi)),
                                      float(-0.11 * r * std::cos(theta)),
                                      float(-0.095 * r * std::sin(theta) * std::cos(phi)));
        };
        std::vector<cv::Point_<double>> uv;
        m.vertices.push_back(point(0, 0));
        uv.emplace_back(512, 0);
        for (size_t r = 1; r < rings; ++r) {
            const double theta = CV_PI * r / rings;
            for (size_t s = 0; s < segments; ++s) {
                const double phi = 2 * CV_PI * s / segments - CV_PI;
                m.vertices.push_back(point(theta, phi));
                uv.emplace_back(1024.0 * s / segments, 1024.0 * r / rings);
            }
        }
        m.vertices.push_back(point(CV_PI, 0));
        uv.emplace_back(512, 1024);
        const size_t south = m.vertices.size() - 1;
        auto at = [&](size_t r, size_t s) { return 1 + (r - 1) * segments + s % segments; };
        auto addFace = [&](size_t a, size_t b, size_t c) {
            m.faces.push_back({a, b, c});
            m.parametrization.uvMapping.push_back({uv[a], uv[b], uv[c]});
        };
        for (size_t s = 0; s < segments; ++s) addFace(0, at(1, s), at(1, s + 1));
        for (size_t r = 1; r + 1 < rings; ++r) {
            for (size_t s = 0; s < segments; ++s) {
                addFace(at(r, s), at(r + 1, s), at(r + 1, s + 1));
                addFace(at(r, s), at(r + 1, s + 1), at(r, s + 1));
            }
        }
        for (size_t s = 0; s < segments; ++s) addFace(south, at(rings - 1, s + 1), at(rings - 1, s));
        m.parametrization.texture = cv::Mat(1024, 1024, CV_8UC3);
        cv::randu(m.parametrization.texture, 0, 256);
        cv::GaussianBlur(m.parametrization.texture, m.parametrization.texture, cv::Size(0, 0), 3);
        return m;
    }();
    return mesh;
}

// The head 0.6 in front of the camera, about nine tenths of the image high.
PinholeCamera camera(cv::Size size) {
    const double f = 0.9 * size.height * 0.6 / 0.25;
    const cv::Mat K = (cv::Mat_<double>(3, 3) << f, 0, size.width / 2.0, 0, f, size.height / 2.0, 0, 0, 1);
    return PinholeCamera(K, cv::Mat(), PoseRT(), size);
}

// range(0): 0 for 300 x 400, 1 for 2592 x 1936; range(1): threads (0: all cores); range(2):
// 0 for mask, face indices and depth, 1 for colour and depth.
void BM_RenderMesh(benchmark::State& state) {
    const korvilan::Mesh& mesh = headMesh();
    const cv::Size size = state.range(0) == 0 ? cv::Size(300, 400) : cv::Size(2592, 1936);
    const PinholeCamera cam = camera(size);
    PoseRT pose;
    pose.setRvec(0.05, 0.3, 0.02);
    pose.setTvec(0, 0, 0.6);
    const int saved = cv::getNumThreads();
    cv::setNumThreads(state.range(1) == 0 ? cv::getNumberOfCPUs() : static_cast<int>(state.range(1)));
    cv::Rect rect;
    cv::Mat mask, faceIndices, depth, texture;
    for (auto _ : state) {
        if (state.range(2) == 0) {
            renderMesh(mesh, cam, pose, rect, &mask, &faceIndices, &depth);
        } else {
            renderMesh(mesh, cam, pose, rect, nullptr, nullptr, &depth, &texture);
        }
        benchmark::DoNotOptimize(depth.data);
    }
    cv::setNumThreads(saved);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["covered"] = static_cast<double>(cv::countNonZero(depth == depth));
    state.counters["threads"] = state.range(1) == 0 ? cv::getNumberOfCPUs() : static_cast<double>(state.range(1));
}

const korvilan::Mesh& translucentHead() {
    static const korvilan::Mesh mesh = [] {
        korvilan::Mesh m = headMesh();
        cv::Mat rgba;
        cv::cvtColor(m.parametrization.texture, rgba, cv::COLOR_BGR2BGRA);
        rgba.reshape(1, rgba.rows * rgba.cols).col(3).setTo(160);
        m.parametrization.texture = rgba;
        return m;
    }();
    return mesh;
}

// range(0), range(1) as for BM_RenderMesh; mask and colour.
void BM_RenderMeshWithTransparency(benchmark::State& state) {
    const korvilan::Mesh& mesh = translucentHead();
    const cv::Size size = state.range(0) == 0 ? cv::Size(300, 400) : cv::Size(2592, 1936);
    const PinholeCamera cam = camera(size);
    PoseRT pose;
    pose.setRvec(0.05, 0.3, 0.02);
    pose.setTvec(0, 0, 0.6);
    const int saved = cv::getNumThreads();
    cv::setNumThreads(state.range(1) == 0 ? cv::getNumberOfCPUs() : static_cast<int>(state.range(1)));
    cv::Rect rect;
    cv::Mat mask, texture;
    for (auto _ : state) {
        renderMeshWithTransparency(mesh, cam, pose, rect, mask, texture, SHADING_NONE);
        benchmark::DoNotOptimize(texture.data);
    }
    cv::setNumThreads(saved);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["covered"] = static_cast<double>(cv::countNonZero(mask));
}

BENCHMARK(BM_RenderMesh)
    ->ArgNames({"large", "threads", "colour"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderMeshWithTransparency)
    ->ArgNames({"large", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        // The transparent renderer's time over renderMesh's colour render.
        for (const char* large : {"0", "1"}) {
            for (const char* threads : {"1", "0"}) {
                const std::string args = std::string("large:") + large + "/threads:" + threads;
                const std::string ours = "BM_RenderMeshWithTransparency/" + args + "/real_time";
                const std::string reference = "BM_RenderMesh/" + args + "/colour:1/real_time";
                if (!times.count(ours) || !times.count(reference)) continue;
                std::printf("%-11s threads %-4s transparent %9.2f ms   renderMesh %9.2f ms   ratio %.2f\n",
                            large[0] == '1' ? "2592x1936" : "300x400", threads[0] == '0' ? "all" : "1",
                            times.at(ours), times.at(reference), times.at(ours) / times.at(reference));
            }
        }
    });
}
