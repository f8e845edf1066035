// mergeModel of a 30k-face head, a 20k-face haircut and a body on one core, files read in
// every run (target 1 s), and the head-face coordinate lookup on the same merged faces beside
// the naive search it replaces (every head face for every face), as a ratio.
#include "avatar/merging/head_face_coordinates.h"
#include "avatar/merging/model_merging.h"

#include "merging_fixtures.h"
#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

using merging_fixtures::Faces;
using merging_fixtures::UvMapping;

// 357 rings: 84 * 356 + 42 = 29946 head faces; a level-5 sphere: 20480 haircut faces.
struct LargeMerge {
    merging_fixtures::MergeFolders folders;
    // Both meshes are put in place before the files are written. BM_MergeModelOneCore then works
    // from the folder paths, while LookupInput takes the head and the haircut template from
    // memory.
    LargeMerge() {
        folders.head = merging_fixtures::headTube(357, 1024, 1024);
        folders.setHaircut(merging_fixtures::haircutSphere(5, 512, 512));
        folders.writeAll(1);
        folders.writeBody(1, 60, 1024, 1024);
    }
};

const LargeMerge& largeMerge() {
    // The static object keeps the folders alive until the program ends, so the paths stay usable
    // for whichever benchmark runs, in any order.
    static const LargeMerge merge;
    return merge;
}

void BM_MergeModelOneCore(benchmark::State& state) {
    const LargeMerge& merge = largeMerge();
    // OpenCV's thread count is global. It is saved here and put back after the loop, or the
    // benchmarks that follow would inherit the single thread.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state) {
        korvilan::Mesh mesh;
        mergeModel(merge.folders.capture.path(), merge.folders.resources.path(), mesh);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    cv::setNumThreads(threads);
}

// The merged template's faces (head faces, then haircut faces) and the head's.
struct LookupInput {
    Faces headFaces, faces;
    UvMapping headUv, uv;
    LookupInput() {
        const auto& f = largeMerge().folders;
        headFaces = f.head.faces;
        headUv = merging_fixtures::normalizedUv(f.head.faces, f.head.pixels, f.head.texture.size());
        // The head faces come first and in their own order, so merged face k is head face k for
        // every k below headFaces.size(). Both lookups rely on this prefix.
        faces = headFaces;
        // The loop variable is a copy, so shifting its indices leaves the shared template alone.
        // With H head vertices, haircut vertex 0 becomes index H.
        for (auto face : f.haircutTemplate.faces) {
            for (size_t& v : face) v += f.head.vertices.size();
            faces.push_back(face);
        }
        // One entry of three zero points per merged face keeps uv parallel to faces and lets the
        // lookups assign by face index.
        uv.assign(faces.size(), std::vector<cv::Point_<double>>(3));
    }
};

void BM_HeadFaceCoordinatesIndexed(benchmark::State& state) {
    const LookupInput input;
    for (auto _ : state) {
        // Both lookups write into uv, so each iteration starts from a new copy. Its cost is in
        // both times and pulls their ratio slightly towards one.
        UvMapping uv = input.uv;
        copyHeadFaceCoordinates(input.headFaces, input.headUv, input.faces, input.headFaces.size(), uv);
        benchmark::DoNotOptimize(uv.data());
    }
}

void BM_HeadFaceCoordinatesNaive(benchmark::State& state) {
    const LookupInput input;
    for (auto _ : state) {
        UvMapping uv = input.uv;
        // The search stops at the end of the head prefix, so haircut faces keep their zero
        // coordinates.
        for (size_t k = 0; k < input.headFaces.size(); ++k) {
            for (size_t j = 0; j < input.headFaces.size(); ++j) {
                // The three indices must agree in order: (1, 2, 3) does not match (2, 3, 1). If
                // all head faces are distinct, face k is found after k + 1 comparisons, about 448
                // million in total for 29,946 faces.
                if (std::equal(input.faces[k].begin(), input.faces[k].begin() + 3, input.headFaces[j].begin())) {
                    uv[k] = input.headUv[j];
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(uv.data());
    }
}

}  // namespace

BENCHMARK(BM_MergeModelOneCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadFaceCoordinatesIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadFaceCoordinatesNaive)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        // A run with a benchmark filter may leave out some names, so each summary line is printed
        // only when its times are present.
        if (times.count("BM_MergeModelOneCore")) {
            std::printf("mergeModel, 30k + 20k faces and a body, one core: %.1f ms (target < 1000 ms)\n",
                        times.at("BM_MergeModelOneCore"));
        }
        if (times.count("BM_HeadFaceCoordinatesIndexed") && times.count("BM_HeadFaceCoordinatesNaive")) {
            std::printf("head-face coordinates: indexed %.2f ms, naive %.1f ms, naive / indexed %.0f\n",
                        times.at("BM_HeadFaceCoordinatesIndexed"), times.at("BM_HeadFaceCoordinatesNaive"),
                        times.at("BM_HeadFaceCoordinatesNaive") / times.at("BM_HeadFaceCoordinatesIndexed"));
        }
    });
}
