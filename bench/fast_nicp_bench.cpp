// Fast non-rigid ICP as the head pipeline runs it (30 iterations, first matching distance
// 0.1): the head template of 14,440 faces bent onto a known smooth deformation of itself with
// 49 landmark pairs, on 1 and on 8 threads (only the matching step is parallel).
#include "fitting/nicp/fast_nicp.h"

#include "fitting_fixtures.h"
#include "foundation/check.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FastNicp(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    static const korvilan::Mesh tmpl = fitting_fixtures::trimmedTemplate(14440);
    static const std::vector<cv::Point3_<float>> target = fitting_fixtures::deformAll(tmpl.vertices);
    std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>> pairs;
    for (size_t i = 0; pairs.size() < 49; i += tmpl.vertices.size() / 49) pairs.emplace_back(tmpl.vertices[i], target[i]);
    const int previous = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)));
    std::vector<cv::Point3_<float>> result;
    for (auto _ : state) {
        transformTemplateToTargetFast(tmpl.vertices, tmpl.verticesWeights, tmpl.faces, pairs, target, tmpl.faces,
                                      result, 30, 0.1f, false);
    }
    cv::setNumThreads(previous);
    state.counters["faces"] = double(tmpl.faces.size());
    state.counters["vertices"] = double(tmpl.vertices.size());
}

}  // namespace

BENCHMARK(BM_FastNicp)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
