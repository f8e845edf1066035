// Speed of the cylinder steps of the head pipeline, each step on its own:
// - the head subtypes' path (grid, pole and cap, texture coordinates, padded texture; no
//   bottom cap, no simplification) on one thread, against a goal of 30 ms;
// - the watertight path beside the Poisson reconstruction and the simplification timed alone
//   on the same capped grid: the path's own steps should add under 15 %;
// - the network step's post-processing (mask, multipliers, hair texture) beside the engine
//   call on a full-width head network: under 15 % of it (its own passes, and with the
//   multipliers' regularisation).
#include "avatar/hair_maps/hair_map_regularization.h"
#include "core/params/head_pipeline_parameters.h"
#include "face/network_thread_scope.h"
#include "mesh/edge_collapse_simplifier.h"
#include "mesh/poisson_reconstruction.h"
#include "network_fixtures/head_network_fixture.h"
#include "nn/networks/head_network.h"
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"
#include "pipeline/cylinder/cylinder_texture_padding.h"
#include "pipeline/cylinder/cylinder_uv_mapping.h"
#include "pipeline/head_network/head_network_inference.h"
#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

const CylinderPipelineParameters kParameters;

// An ellipsoid head round the hat centre, taller below it, as a geometry image.
cv::Mat headGeometry() {
    const CylinderPipelineParameters& p = kParameters;
    cv::Mat g(256, 256, CV_32FC1);
    const auto radius = [](double dx, double dy, double dz) {
        const double ry = dy < 0 ? 0.12 : 0.45;
        return 1.0 / std::sqrt(dx * dx / 0.0064 + dy * dy / (ry * ry) + dz * dz / 0.01);
    };
    for (int i = 0; i < p.capRows; ++i)
        for (int j = 0; j < 256; ++j) {
            const double polar = (i + 1.0) / p.capRows * CV_PI / 2, a = getParameterizationAngle(float(j), 256);
            g.at<float>(i, j) = float(radius(std::sin(a) * std::sin(polar), -std::cos(polar), std::cos(a) * std::sin(polar)));
        }
    for (int r = 0; r < p.sideRows; ++r) {
        const double y = -0.1 + 0.35 * (r + 1.0) / p.sideRows + 0.1;
        for (int c = 0; c < 256; ++c) {
            const double a = getParameterizationAngle(float(c), 256);
            g.at<float>(p.capRows + r, c) = float(std::sqrt(1 - y * y / 0.2025) * radius(std::sin(a), 0, std::cos(a)));
        }
    }
    return g;
}

const cv::Mat& geometry() {
    static const cv::Mat g = headGeometry();
    return g;
}

const cv::Mat& texture() {
    static const cv::Mat t = [] {
        cv::Mat m(512, 512, CV_8UC3);
        cv::RNG(3).fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    }();
    return t;
}

// The mesh is freed outside the timing: the pipeline keeps it.
void BM_HeadPath(benchmark::State& state) {
    const korvilan::NetworkThreadScope single;
    for (auto _ : state) {
        auto mesh = std::make_unique<korvilan::Mesh>();
        reconstructMesh(texture(), geometry(), *mesh, nullptr, nullptr, kParameters, false, false, false, SIZE_MAX);
        benchmark::DoNotOptimize(mesh->faces.data());
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HeadPath)->Unit(benchmark::kMillisecond);

// The mesh of the head path, for the steps timed alone.
const korvilan::Mesh& headMesh() {
    static const korvilan::Mesh m = [] {
        korvilan::Mesh mesh;
        reconstructMesh(texture(), geometry(), mesh, nullptr, nullptr, kParameters, false, false, false, SIZE_MAX);
        return mesh;
    }();
    return m;
}

void BM_HeadPathUvMapping(benchmark::State& state) {
    korvilan::Mesh mesh = headMesh();
    for (auto _ : state) fillUvMapping(mesh, FillUvMappingParameters());
}
BENCHMARK(BM_HeadPathUvMapping)->Unit(benchmark::kMillisecond);

void BM_HeadPathPaddedTexture(benchmark::State& state) {
    const korvilan::NetworkThreadScope single;
    cv::Mat padded;
    for (auto _ : state) fillTexture(padded, texture(), false, 0.1875f, 64, false);
}
BENCHMARK(BM_HeadPathPaddedTexture)->Unit(benchmark::kMillisecond);

// The bust subtypes' texture: the median band and the atlas.
void BM_BustPaddedTextureWithMedian(benchmark::State& state) {
    const korvilan::NetworkThreadScope single;
    cv::Mat padded;
    for (auto _ : state) fillTexture(padded, texture(), true, 0.1875f, 64, true);
}
BENCHMARK(BM_BustPaddedTextureWithMedian)->Unit(benchmark::kMillisecond);

void BM_WatertightPath(benchmark::State& state) {
    for (auto _ : state) {
        korvilan::Mesh mesh;
        reconstructMesh(texture(), geometry(), mesh, nullptr, nullptr, kParameters, true, true, true, 45000);
        benchmark::DoNotOptimize(mesh.faces.data());
    }
}
BENCHMARK(BM_WatertightPath)->Unit(benchmark::kMillisecond)->Iterations(3);

// The oriented points of the open grid: those the watertight path hands to the Poisson
// reconstruction but for the few hundred of the bottom cap.
struct PoissonInput {
    std::vector<cv::Point3f> vertices, normals;
    PoissonInput() {
        const korvilan::Mesh& mesh = headMesh();
        vertices = mesh.vertices;
        korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, normals);
    }
};

void BM_PoissonAndSimplificationAlone(benchmark::State& state) {
    static const PoissonInput input;
    for (auto _ : state) {
        std::vector<cv::Point3f> vertices;
        std::vector<std::vector<size_t>> faces;
        korvilan::computeMesh_cuttingEdge(input.vertices, input.normals, &vertices, &faces,
                                          std::min(cv::getNumThreads(), 2));
        const Simplifier simplifier(true, 0.0f, 2);
        std::vector<std::vector<cv::Point3f>> outVertices;
        std::vector<std::vector<std::vector<size_t>>> outFaces;
        simplifier.vmSimplifyMesh(vertices, std::vector<float>(vertices.size(), 1.0f), faces,
                                  {SimplificationRule(45000, 45000, 0.0001f, FLT_MAX)}, outVertices, outFaces);
        benchmark::DoNotOptimize(outFaces.data());
    }
}
BENCHMARK(BM_PoissonAndSimplificationAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The raw outputs of a full-width head network with random weights.
struct EngineRun {
    network_fixtures::Network spec = network_fixtures::headNetwork(network_fixtures::fullHeadWidths());
    std::string bytes;
    cv::Mat roi = cv::Mat(512, 512, CV_8UC3);
    cv::Mat texture, bald, full, mask, multipliers;
    EngineRun() {
        network_fixtures::fillRandom(spec, 1);
        bytes = network_fixtures::networkBytes(spec, 0);
        cv::RNG(7).fill(roi, cv::RNG::UNIFORM, 0, 256);
    }
    void run() {
        std::istringstream in(bytes);
        korvilan::predictHead(in, roi, texture, bald, full, mask, multipliers, nullptr);
    }
};

EngineRun& engine() {
    static EngineRun e;
    return e;
}

void BM_NetworkStepEngineCall(benchmark::State& state) {
    for (auto _ : state) engine().run();
}
BENCHMARK(BM_NetworkStepEngineCall)->Unit(benchmark::kMillisecond)->Iterations(2);

// The step's own passes: mask boost and top fill, the hair texture, the bald texture's copy.
void BM_NetworkStepPostProcessing(benchmark::State& state) {
    EngineRun& e = engine();
    if (e.mask.empty()) e.run();
    const cv::Scalar colour(40, 60, 90);
    for (auto _ : state) {
        cv::Mat mask = e.mask.clone(), multipliers = e.multipliers.clone(), hair, bald;
        processPredictedHair(mask, multipliers, 1.05f);
        hair.create(multipliers.size(), CV_8UC3);
        for (int y = 0; y < multipliers.rows; ++y) {
            const float* m = multipliers.ptr<float>(y);
            cv::Vec3b* h = hair.ptr<cv::Vec3b>(y);
            for (int x = 0; x < multipliers.cols; ++x)
                for (int k = 0; k < 3; ++k) h[x][k] = cv::saturate_cast<uint8_t>(std::nearbyint(m[x] * colour[k]));
        }
        e.texture.convertTo(bald, CV_8UC3);
        benchmark::DoNotOptimize(hair.data);
    }
}
BENCHMARK(BM_NetworkStepPostProcessing)->Unit(benchmark::kMillisecond);

// The multipliers' regularisation, a sparse solve over the 512 x 512 grid (avatar/hair_maps).
void BM_NetworkStepRegularizeHairMultipliers(benchmark::State& state) {
    EngineRun& e = engine();
    if (e.mask.empty()) e.run();
    for (auto _ : state) {
        cv::Mat mask = e.mask.clone(), multipliers = e.multipliers.clone();
        processPredictedHair(mask, multipliers, 1.05f);
        regularizeHairMultipliers(multipliers);
        benchmark::DoNotOptimize(multipliers.data);
    }
}
BENCHMARK(BM_NetworkStepRegularizeHairMultipliers)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& t) {
        const auto at = [&](const std::string& name) {
            if (t.count(name)) return t.at(name);
            for (const auto& [key, value] : t)
                if (key.rfind(name + "/", 0) == 0) return value;
            return -1.0;
        };
        const double head = at("BM_HeadPath"), watertight = at("BM_WatertightPath"),
                     alone = at("BM_PoissonAndSimplificationAlone"), engineCall = at("BM_NetworkStepEngineCall"),
                     post = at("BM_NetworkStepPostProcessing"),
                     regularisation = at("BM_NetworkStepRegularizeHairMultipliers");
        std::printf("head path on one thread: %.1f ms (goal under 30 ms)\n", head);
        if (watertight > 0 && alone > 0)
            std::printf("watertight path: %.0f ms, Poisson and simplification alone %.0f ms: its own steps add %.1f %% "
                        "(goal under 15 %%)\n",
                        watertight, alone, 100.0 * (watertight - alone) / alone);
        if (engineCall > 0 && post > 0)
            std::printf("network step: its own post-processing %.1f ms = %.1f %% of the engine call's %.0f ms, with "
                        "the multipliers' regularisation %.0f ms = %.1f %% (goal under 15 %%)\n",
                        post, 100.0 * post / engineCall, engineCall, post + regularisation,
                        100.0 * (post + regularisation) / engineCall);
    });
}
