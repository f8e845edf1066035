// The final animated-face mesh stage on a 20k-vertex template, step by step, and whole.
// The template is a 142 x 142 grid whose middle column is split into seam copies and with a
// small inner component; the re-welding's all-pairs loop runs beside the hash pass as the
// reference, and the summary prints their ratio.
#include "core/params/texturing_params.h"
#include "fitting/deformation/deformation_transfer.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "pipeline/animated_face/animated_face_mesh_saving.h"
#include "pipeline/animated_face/animated_face_mesh_transforms.h"
#include "pipeline/animated_face/component_shrinking.h"
#include "pipeline/animated_face/seam_rewelding.h"
#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using Points = std::vector<cv::Point3_<float>>;

// Built once and shared as const, so each benchmark copies what it changes. The vertices of mesh
// and initialTemplate correspond index by index.
struct Fixture {
    korvilan::Mesh mesh;   // the mesh after the initial stage: the template slightly moved
    Points initialTemplate;
    korvilan::Mesh lod;    // a coarser grid over the same surface
    std::string folder;
};

// Gives n * n vertices, n more when the middle column is split, and 2 * (n - 1) * (n - 1)
// triangles. For n = 141 with the split that is 19,881 + 141 = 20,022 vertices and 39,200
// triangles.
korvilan::Mesh grid(size_t n, float step, bool splitMiddleColumn) {
    korvilan::Mesh m;
    std::vector<size_t> index(n * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const float x = step * float(j), y = step * float(i);
            // Taken before the vertex is appended, so the size is the new vertex's index.
            index[n * i + j] = m.vertices.size();
            m.vertices.emplace_back(x, y, 0.2f * std::sin(3.0f * x) * std::cos(2.0f * y));
        }
    }
    std::vector<size_t> copy(n);  // the seam copies of the middle column, used by the right half
    // Without the split the loop doesn't run and copy stays zero, but then `at` never reads it.
    for (size_t i = 0; splitMiddleColumn && i < n; ++i) {
        copy[i] = m.vertices.size();
        // The copy has exactly the original's coordinates, as the equality test of the re-welding
        // reference needs. push_back accepts an element of its own vector even when it
        // reallocates.
        m.vertices.push_back(m.vertices[index[n * i + n / 2]]);
    }
    // Cells left of the seam use the original column, cells right of it the copies. With n = 141
    // the seam is column 70: cell 69 takes the original as its right edge, cell 70 takes the copy
    // as its left, so the halves share no vertex.
    const auto at = [&](size_t i, size_t j, bool right) {
        return splitMiddleColumn && right && j == n / 2 ? copy[i] : index[n * i + j];
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = 0; j + 1 < n; ++j) {
            const bool right = j >= n / 2;
            // Both triangles of a cell run along the same diagonal in the same winding.
            m.faces.push_back({at(i, j, right), at(i, j + 1, right), at(i + 1, j + 1, right)});
            m.faces.push_back({at(i, j, right), at(i + 1, j + 1, right), at(i + 1, j, right)});
        }
    }
    m.verticesWeights.assign(m.vertices.size(), 0.0f);
    for (size_t v = 0; v < m.vertices.size(); v += 7) m.verticesWeights[v] = 1.0f;
    m.parametrization.texture = cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(0));
    // One UV triple per face; a face added later needs its own, as the fixture does for the extra
    // triangle.
    m.parametrization.uvMapping.assign(m.faces.size(), {{0, 0}, {1, 0}, {0, 1}});
    return m;
}

const Fixture& fixture() {
    static const Fixture f = [] {
        // Keeps glog's INFO and WARNING lines out of the benchmark output.
        FLAGS_minloglevel = 2;
        Fixture x;
        x.mesh = grid(141, 0.01f, true);
        // A small separate component to shrink: one triangle past the grid.
        const size_t first = x.mesh.vertices.size();
        // The grid ends at 140 * 0.01 = 1.4 in x and y, so a triangle starting at 2 touches
        // nothing. Its weights and UVs are appended too, to keep the arrays in step.
        x.mesh.vertices.insert(x.mesh.vertices.end(), {{2, 2, 0}, {2.1f, 2, 0}, {2, 2.1f, 0}});
        x.mesh.verticesWeights.insert(x.mesh.verticesWeights.end(), 3, 1.0f);
        x.mesh.faces.push_back({first, first + 1, first + 2});
        x.mesh.parametrization.uvMapping.push_back({{0, 0}, {1, 0}, {0, 1}});
        // Must come before the shift below: the template keeps the positions in which seam copies
        // coincide.
        x.initialTemplate = x.mesh.vertices;
        // The shift depends on the index, so seam copies come apart and the re-welding has
        // something to do. In row 0 the original is vertex 70 and stays put, while its copy,
        // vertex 19,881, rises by 0.001.
        for (size_t v = 0; v < x.mesh.vertices.size(); ++v) x.mesh.vertices[v].z += 0.001f * float(v % 5);
        // 59 steps of 1.4 / 59 span the same 1.4 as the fine grid, with 3,600 vertices and no
        // seam.
        x.lod = grid(60, 1.4f / 59.0f, false);
        char name[] = "/tmp/animated_face_bench_XXXXXX";
        // mkdtemp writes the final name over the Xs, hence the writable array rather than a
        // literal.
        CHECK(mkdtemp(name) != nullptr);
        x.folder = name;
        return x;
    }();
    return f;
}

const TexturingParams& params() {
    static const TexturingParams p(ANIMATED_FACE_PIPELINE_SUBTYPE_QV_V1, MESH_FORMAT_PLY);
    return p;
}

void BM_ShrinkComponents(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // The shrinking works in place, so each run needs an unshrunk copy; the time includes
        // making it.
        Points v = f.mesh.vertices;
        korvilan::shrinkMeshComponents(v, f.mesh.faces, {1}, 0.975f);
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["vertices"] = double(f.mesh.vertices.size());
}
BENCHMARK(BM_ShrinkComponents)->Unit(benchmark::kMillisecond);

void BM_Scale(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // Copying and one multiplication per vertex give a floor to read the other steps against.
        Points v = f.mesh.vertices;
        for (auto& p : v) p *= 1.25f;
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond);

void BM_Regularise(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        Points v = f.mesh.vertices;
        yaTransferTransform(v, f.mesh.faces, f.initialTemplate, f.mesh.verticesWeights, params().finalTransferSwitch,
                            1e-6f, params().transferWeightB, params().transferWeightC, 0.0f, nullptr);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_Regularise)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CarryLod(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        Points v = f.lod.vertices;
        // The first call carries the movement from the template to the mesh over to the LOD; the
        // second then regularises that result against the unmoved LOD. The order matters, since
        // the second starts from the first's output in v.
        transferTransform(f.initialTemplate, f.mesh.vertices, v, f.lod.faces, true, 0.001f, params().transferWeightB,
                          params().transferWeightC, 1.0f, 0.0f);
        yaTransferTransform(v, f.lod.faces, f.lod.vertices, f.lod.verticesWeights, true, 1e-6f,
                            params().transferWeightB, params().transferWeightC, 0.0f, nullptr);
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["lod_vertices"] = double(f.lod.vertices.size());
}
BENCHMARK(BM_CarryLod)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReweldSeams(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        Points v = f.mesh.vertices;
        korvilan::reweldSeamVertices(f.initialTemplate, v);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_ReweldSeams)->Unit(benchmark::kMillisecond);

void BM_ReweldSeamsPairLoopReference(benchmark::State& state) {
    const Fixture& f = fixture();
    // The hash pass's answer is computed once, outside the timing, for the loop to be checked
    // against.
    Points expected = f.mesh.vertices;
    korvilan::reweldSeamVertices(f.initialTemplate, expected);
    for (auto _ : state) {
        Points v = f.mesh.vertices;
        const Points& t = f.initialTemplate;
        for (size_t i = 0; i < t.size(); ++i) {
            // About 200 million pairs for 20,025 vertices. Because i ascends, the first of several
            // equal points wins: for equal points 3, 8 and 12, i = 3 sets both others, and i = 8
            // then hands 12 the value it already has.
            for (size_t j = i + 1; j < t.size(); ++j) {
                if (t[i].x == t[j].x && t[i].y == t[j].y && t[i].z == t[j].z) v[j] = v[i];
            }
        }
        // The comparison is timed too, but it is linear beside a quadratic loop.
        CHECK(v == expected) << "the hash pass differs from the pair loop";
    }
}
BENCHMARK(BM_ReweldSeamsPairLoopReference)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveMesh(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) korvilan::runSaveMesh(f.mesh, pathJoin(f.folder, "model.ply"), "model.jpg", state.range(0) != 0);
    state.SetLabel(state.range(0) ? "full mesh" : "positions only");
}
BENCHMARK(BM_SaveMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WholeFinalStage(benchmark::State& state) {
    const Fixture& f = fixture();
    AnimatedFacePipelineParameters parameters;
    parameters.saveFullMesh = true;
    // A copy, so the shrink settings don't reach the benchmarks that share params().
    TexturingParams p = params();
    p.shrinkComponents = {1};
    p.componentShrinkFactor = 0.975f;
    for (auto _ : state) {
        // The stage gets fresh meshes each run, so no run starts from an already transformed one.
        // Argument 0 passes an empty LOD mesh.
        korvilan::Mesh mesh = f.mesh;
        korvilan::Mesh lod = state.range(0) ? f.lod : korvilan::Mesh();
        // Failure comes back as an exception pointer, not as a throw; without the check a failed
        // run would be timed as a fast one.
        const std::exception_ptr failure =
            korvilan::runFinalTransformMesh(mesh, lod, f.initialTemplate, nullptr, f.folder, parameters, p);
        CHECK(!failure) << "the final stage failed";
    }
    state.SetLabel(state.range(0) ? "with LOD" : "without LOD");
}
BENCHMARK(BM_WholeFinalStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& t) {
        // The first name has no suffix because that benchmark is registered without arguments,
        // fixed iterations or a time type; the second carries its fixed count.
        const auto hash = t.find("BM_ReweldSeams"), pairs = t.find("BM_ReweldSeamsPairLoopReference/iterations:1");
        if (hash != t.end() && pairs != t.end() && hash->second > 0) {
            std::printf("seam re-welding: pair loop / hash pass = %.1f\n", pairs->second / hash->second);
        }
    });
}
