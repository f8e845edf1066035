// The interface's own share of a generation for the demo avatar (the demo head template with
// its 2048 x 2048 atlas): the request's parameters and the move of the in-memory result into
// the state, beside a plain copy of the same flattened arrays (counter "ratio", target 3).
// And the getters: the four avatar getters on one folder (one read of the model file), and a
// cache hit of an avatar and of a haircut getter (target 1 us).
#include "api/avatar_generation.h"
#include "api/avatar_result.h"
#include "api/plenmor_vars.h"
#include "core/mesh/mesh_texture_space.h"
#include "core/mesh/model_file_services.h"
#include "demo_resources/head_template.h"
#include "foundation/check.h"
#include "plenmor_2/plenmor_2.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The demo avatar as the driver hands it back: normalised coordinates, a haircut, a description.
const korvilan::AvatarData& demoResult() {
    static const korvilan::AvatarData data = [] {
        FLAGS_minloglevel = 2;
        const demo_resources::HeadTemplate head = demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head);
        korvilan::AvatarData d;
        d.avatar.vertices = head.vertices;
        d.avatar.faces = head.faces;
        d.avatar.uvMapping = head.uv;
        korvilan::normalizeMapping(d.avatar.uvMapping, head.texture.cols, head.texture.rows);
        d.avatar.texture = head.texture;
        d.haircuts["brolt/generated"] = d.avatar;
        d.modelInfo["gender"] = "female";
        return d;
    }();
    return data;
}

// The interface's work after the driver returns, on a fresh copy of the result each time.
void BM_InterfaceWork(benchmark::State& state) {
    const korvilan::AvatarData& demo = demoResult();
    plenmor_2::PlenmorParams params;
    params.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
    params.parametersJson = R"({"model_info": ["gender"], "haircuts": {"brolt": ["generated"]}})";
    double interface = 0, copy = 0, building = 0;
    korvilan::AvatarData result;
    for (auto _ : state) {
        state.PauseTiming();
        result = korvilan::AvatarData();
        result = demo;
        {
            // The allocator settles what the last iteration freed (tens of thousands of small
            // blocks) on the next large request: that is the driver's bill, not the interface's.
            std::vector<char> settle(8 << 20);
            benchmark::DoNotOptimize(settle.data());
        }
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const HeadPipelineParameters parameters = plenmor::buildHeadPipelineParameters(params);
        const auto built = std::chrono::steady_clock::now();
        plenmor::handleAvatarModelResult(result, true);
        benchmark::DoNotOptimize(parameters.outputMode);
        const auto middle = std::chrono::steady_clock::now();
        {
            // The reference: the same arrays, already flat, copied once into new ones that
            // are released again, as the state releases the arrays it held.
            const plenmor::PlenmorVars& vars = plenmor::PlenmorVars::instance();
            std::vector<float> v(vars.vertices);
            std::vector<int32_t> f(vars.faces);
            std::vector<double> uv(vars.uvMapping);
            benchmark::DoNotOptimize(v.data());
            benchmark::DoNotOptimize(f.data());
            benchmark::DoNotOptimize(uv.data());
        }
        const auto ended = std::chrono::steady_clock::now();
        interface += std::chrono::duration<double>(middle - started).count();
        building += std::chrono::duration<double>(built - started).count();
        copy += std::chrono::duration<double>(ended - middle).count();
    }
    const double n = double(state.iterations());
    state.counters["interface_ms"] = 1e3 * interface / n;
    state.counters["copy_ms"] = 1e3 * copy / n;
    state.counters["parameters_ms"] = 1e3 * building / n;
    state.counters["ratio"] = interface / copy;
    state.counters["vertices"] = double(demo.avatar.vertices.size());
    state.counters["faces"] = double(demo.avatar.faces.size());
}

// A folder holding the demo avatar as "model.ply".
const testing_support::TempDir& demoFolder() {
    static const testing_support::TempDir* folder = [] {
        auto* dir = new testing_support::TempDir();
        const korvilan::PlenmorModel& m = demoResult().avatar;
        morvane::saveModel(dir->file("model.ply"), &m.vertices, nullptr, &m.faces, &m.uvMapping,
                           dir->file("model.jpg"), &m.texture, nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
        return dir;
    }();
    return *folder;
}

// The four getters of a host reading the folder's avatar: the first loads, three hit.
void BM_FourAvatarGettersOnAFolder(benchmark::State& state) {
    const std::string dir = demoFolder().path();
    for (auto _ : state) {
        plenmor::PlenmorVars::instance().loadedMeshPath.clear();
        int count = 0, width = 0, height = 0;
        benchmark::DoNotOptimize(plenmor_2::getAvatarVertices(count, dir.c_str()));
        benchmark::DoNotOptimize(plenmor_2::getAvatarFaces(count, dir.c_str()));
        benchmark::DoNotOptimize(plenmor_2::getAvatarUVMapping(count, dir.c_str()));
        benchmark::DoNotOptimize(plenmor_2::getAvatarTexture(width, height, dir.c_str()));
    }
}

void BM_AvatarGetterHitOnAFolder(benchmark::State& state) {
    const std::string dir = demoFolder().path();
    int count = 0;
    CHECK(plenmor_2::getAvatarVertices(count, dir.c_str()) != nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(plenmor_2::getAvatarFaces(count, dir.c_str()));
}

void BM_AvatarGetterInMemory(benchmark::State& state) {
    korvilan::AvatarData result = demoResult();
    plenmor::handleAvatarModelResult(result);
    int count = 0;
    for (auto _ : state) benchmark::DoNotOptimize(plenmor_2::getAvatarVertices(count, nullptr));
}

void BM_HaircutGetterHitInMemory(benchmark::State& state) {
    korvilan::AvatarData result = demoResult();
    plenmor::handleAvatarModelResult(result);
    int count = 0;
    CHECK(plenmor_2::getHaircutVertices(count, "brolt/generated", nullptr) != nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(plenmor_2::getHaircutFaces(count, "brolt\\generated", nullptr));
}

}  // namespace

BENCHMARK(BM_InterfaceWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourAvatarGettersOnAFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvatarGetterHitOnAFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AvatarGetterInMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HaircutGetterHitInMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
