// mergeMeshObjects on two 65,536-vertex grids with 2048 x 2048 BGRA textures, beside the work
// it cannot avoid done by references in the same run: the two texture copies into the joined
// atlas and meshoptimizer's weld of the joined vertices (target: within 2x). And
// convertAvatarToGltf on the demo avatar (15,232 faces, 51 blendshapes) beside a plain write of
// the same bytes (target: at least a quarter of its output rate).
#include "core/mesh/mesh.h"
#include "plenmor_2/mesh_objects.h"
#include "plenmor_2/model_converters.h"

#include "demo_avatar_fixture.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <meshoptimizer.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 256;  // vertices per grid row and column
constexpr int kTexture = 2048;

// A kSide x kSide grid of unit squares starting at x = `x0`, two triangles per square, with
// per-corner coordinates over the whole texture.
korvilan::Mesh grid(float x0, cv::Scalar colour) {
    korvilan::Mesh mesh;
    const float step = 1.0f / float(kSide - 1);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) mesh.vertices.emplace_back(x0 + float(c) * step, float(r) * step, 0.f);
    }
    const auto uv = [&](int r, int c) { return cv::Point2d(double(c) * step, double(r) * step); };
    for (int r = 0; r + 1 < kSide; ++r) {
        for (int c = 0; c + 1 < kSide; ++c) {
            const size_t a = size_t(r * kSide + c), b = a + 1, d = a + kSide, e = d + 1;
            mesh.faces.push_back({a, b, d});
            mesh.parametrization.uvMapping.push_back({uv(r, c), uv(r, c + 1), uv(r + 1, c)});
            mesh.faces.push_back({d, b, e});
            mesh.parametrization.uvMapping.push_back({uv(r + 1, c), uv(r, c + 1), uv(r + 1, c + 1)});
        }
    }
    mesh.parametrization.texture = cv::Mat(kTexture, kTexture, CV_8UC4, colour);
    return mesh;
}

// The source's left column lies on the target's right column: 256 vertices weld.
struct Grids {
    korvilan::Mesh target = grid(0.f, cv::Scalar(1, 2, 3, 255));
    korvilan::Mesh source = grid(1.f, cv::Scalar(4, 5, 6, 255));
};

const Grids& grids() {
    static const Grids g;
    return g;
}

void BM_MergeMeshObjects(benchmark::State& state) {
    FLAGS_minloglevel = 2;  // copies of the mesh log at INFO
    const Grids& g = grids();
    // Fresh objects for every run, made and destroyed outside the timed part.
    std::unique_ptr<korvilan::Mesh> target, source;
    for (auto _ : state) {
        state.PauseTiming();
        target = std::make_unique<korvilan::Mesh>(g.target);
        source = std::make_unique<korvilan::Mesh>(g.source);
        state.ResumeTiming();
        if (mergeMeshObjects(target.get(), source.get()) != 0) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(target->vertices.data());
    }
    state.counters["vertices"] = double(target ? target->vertices.size() : 0);
}

// The same result's unavoidable work: both textures copied into the joined atlas, and the
// joined positions welded, remapped and indexed by meshoptimizer.
void BM_TextureCopiesAndMeshoptWeld(benchmark::State& state) {
    const Grids& g = grids();
    std::vector<float> positions;
    std::vector<unsigned int> indices;
    for (const korvilan::Mesh* m : {&g.target, &g.source}) {
        const unsigned int base = unsigned(positions.size() / 3);
        for (const cv::Point3f& p : m->vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
        for (const auto& face : m->faces) {
            for (size_t v : face) indices.push_back(base + unsigned(v));
        }
    }
    const size_t count = positions.size() / 3;
    size_t welded = 0;
    for (auto _ : state) {
        cv::Mat joined(kTexture, 2 * kTexture, CV_8UC4, cv::Scalar::all(0));
        g.target.parametrization.texture.copyTo(joined(cv::Rect(0, 0, kTexture, kTexture)));
        g.source.parametrization.texture.copyTo(joined(cv::Rect(kTexture, 0, kTexture, kTexture)));
        std::vector<unsigned int> remap(count);
        welded = meshopt_generateVertexRemap(remap.data(), indices.data(), indices.size(), positions.data(), count,
                                             3 * sizeof(float));
        std::vector<float> weldedPositions(3 * welded);
        meshopt_remapVertexBuffer(weldedPositions.data(), positions.data(), count, 3 * sizeof(float), remap.data());
        std::vector<unsigned int> weldedIndices(indices.size());
        meshopt_remapIndexBuffer(weldedIndices.data(), indices.data(), indices.size(), remap.data());
        benchmark::DoNotOptimize(joined.data);
        benchmark::DoNotOptimize(weldedIndices.data());
    }
    state.counters["vertices"] = double(welded);
}

// One demo avatar folder, converted once so that its glTF files exist.
struct AvatarFolder {
    demo_avatar_fixture::DemoAvatar avatar;  // installs the template's resource folder
    testing_support::TempDir folder;
    AvatarFolder() {
        avatar.write(folder.path());
        convertAvatarToGltf(folder.path().c_str());
    }
};

AvatarFolder& avatarFolder() {
    static AvatarFolder a;
    return a;
}

double gltfBytes() {
    const AvatarFolder& a = avatarFolder();
    return double(testing_support::TempDir::read(a.folder.file("model.gltf")).size() +
                  testing_support::TempDir::read(a.folder.file("buffer.bin")).size());
}

void BM_ConvertAvatarToGltf(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    const AvatarFolder& a = avatarFolder();
    for (auto _ : state) convertAvatarToGltf(a.folder.path().c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * gltfBytes()));
}

// The same two files written from memory.
void BM_PlainWriteOfTheGltfBytes(benchmark::State& state) {
    const AvatarFolder& a = avatarFolder();
    const std::string document = testing_support::TempDir::read(a.folder.file("model.gltf"));
    const std::string buffer = testing_support::TempDir::read(a.folder.file("buffer.bin"));
    for (auto _ : state) {
        for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"plain.gltf", &document},
                                          {"plain.bin", &buffer}}) {
            std::ofstream out(a.folder.file(name), std::ios::binary | std::ios::trunc);
            out.write(bytes->data(), std::streamsize(bytes->size()));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * (document.size() + buffer.size())));
}

}  // namespace

BENCHMARK(BM_ConvertAvatarToGltf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainWriteOfTheGltfBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MergeMeshObjects)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TextureCopiesAndMeshoptWeld)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        const auto merge = times.find("BM_MergeMeshObjects/min_time:1.000/real_time");
        const auto reference = times.find("BM_TextureCopiesAndMeshoptWeld/min_time:1.000/real_time");
        if (merge != times.end() && reference != times.end()) {
            std::printf("mergeMeshObjects, two 65k-vertex grids with 2048^2 textures: %.1f ms, %.2fx the texture "
                        "copies and meshoptimizer's weld (%.1f ms; target at most 2x)\n",
                        merge->second, merge->second / reference->second, reference->second);
        }
        const auto convert = times.find("BM_ConvertAvatarToGltf/min_time:1.000/real_time");
        const auto plain = times.find("BM_PlainWriteOfTheGltfBytes/min_time:1.000/real_time");
        if (convert != times.end() && plain != times.end()) {
            std::printf("convertAvatarToGltf, demo avatar (%.1f MB written): %.1f ms, %.0f %% of a plain write's "
                        "output rate (%.1f ms; target at least 25 %%)\n",
                        gltfBytes() / 1e6, convert->second, 100.0 * plain->second / convert->second, plain->second);
        }
    });
}
