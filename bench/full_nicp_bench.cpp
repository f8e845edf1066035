// Full non-rigid ICP on the head template of 14,440 faces bent onto a known smooth deformation
// of itself with 49 landmark pairs (41 passes). Every factorisation of the run is repeated by
// CHOLMOD (supernodal with BLAS on one thread, and simplicial; its default ordering) on the
// same matrix in double: the counters give the totals (seconds per run) and the ratios, ours over
// CHOLMOD's.
#include "fitting/nicp/full_nicp.h"

#include "fitting_fixtures.h"
#include "foundation/check.h"

#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using P3 = cv::Point3_<float>;

// CHOLMOD's factorisations of the matrices shown to it, the analysis redone only when the
// pattern changes (as the library's own).
class CholmodReference {
public:
    explicit CholmodReference(int supernodal) {
        cholmod_start(&common_);
        common_.supernodal = supernodal;
    }
    ~CholmodReference() {
        if (factor_ != nullptr) cholmod_free_factor(&factor_, &common_);
        cholmod_finish(&common_);
    }

    void factorise(const fitting_detail::FactorisationRecord& r) {
        const size_t nnz = size_t(r.outer[r.size]);
        cholmod_sparse* a = cholmod_allocate_sparse(size_t(r.size), size_t(r.size), nnz, 1, 1, -1, CHOLMOD_REAL, &common_);
        std::copy(r.outer, r.outer + r.size + 1, static_cast<int*>(a->p));
        std::copy(r.inner, r.inner + nnz, static_cast<int*>(a->i));
        std::copy(r.values, r.values + nnz, static_cast<double*>(a->x));
        const bool samePattern = std::equal(r.outer, r.outer + r.size + 1, outer_.begin(), outer_.end()) &&
                                 std::equal(r.inner, r.inner + nnz, inner_.begin(), inner_.end());
        const auto started = std::chrono::steady_clock::now();
        if (!samePattern) {
            if (factor_ != nullptr) cholmod_free_factor(&factor_, &common_);
            factor_ = cholmod_analyze(a, &common_);
            outer_.assign(r.outer, r.outer + r.size + 1);
            inner_.assign(r.inner, r.inner + nnz);
            analysisSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        cholmod_factorize(a, factor_, &common_);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (common_.status != CHOLMOD_OK) ++failures;
        factorEntries = common_.lnz;
        flops = common_.fl;
        cholmod_free_sparse(&a, &common_);
    }

    double seconds = 0;
    double analysisSeconds = 0;  // the part of `seconds` spent ordering new patterns
    int failures = 0;
    double factorEntries = 0, flops = 0;  // of the last factorisation

private:
    cholmod_common common_;
    cholmod_factor* factor_ = nullptr;
    std::vector<int> outer_, inner_;
};

void BM_FullNicp(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    static const korvilan::Mesh tmpl = fitting_fixtures::trimmedTemplate(14440);
    static const std::vector<P3> target = fitting_fixtures::deformAll(tmpl.vertices);
    std::vector<std::pair<P3, P3>> pairs;
    for (size_t i = 0; pairs.size() < 49; i += tmpl.vertices.size() / 49) pairs.emplace_back(tmpl.vertices[i], target[i]);
    CholmodReference cholmod(CHOLMOD_SUPERNODAL), simplicial(CHOLMOD_SIMPLICIAL);
    double ours = 0, unknowns = 0, stored = 0;
    int factorisations = 0;
    const std::function<void(const fitting_detail::FactorisationRecord&)> observer =
        [&](const fitting_detail::FactorisationRecord& r) {
            ours += r.seconds;
            unknowns = r.size;
            stored = r.outer[r.size];
            ++factorisations;
            cholmod.factorise(r);
            simplicial.factorise(r);
        };
    std::vector<P3> result;
    for (auto _ : state) {
        fitting_detail::transformTemplateToTargetObserved(tmpl.vertices, tmpl.verticesWeights, tmpl.faces, pairs, target,
                                                          tmpl.faces, result, false, &observer);
    }
    const double runs = double(state.iterations());
    state.counters["factorisations"] = factorisations / runs;
    state.counters["unknowns"] = unknowns;
    state.counters["lower_entries"] = stored;
    state.counters["ours_s"] = ours / runs;
    state.counters["cholmod_s"] = cholmod.seconds / runs;
    state.counters["cholmod_analysis_s"] = cholmod.analysisSeconds / runs;
    state.counters["ratio"] = ours / cholmod.seconds;
    state.counters["cholmod_simplicial_s"] = simplicial.seconds / runs;
    state.counters["ratio_simplicial"] = ours / simplicial.seconds;
    state.counters["cholmod_failures"] = cholmod.failures + simplicial.failures;
    state.counters["factor_entries"] = cholmod.factorEntries;
    state.counters["factor_gflop"] = cholmod.flops * 1e-9;
}

}  // namespace

BENCHMARK(BM_FullNicp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // CHOLMOD's BLAS reads its thread count when it loads: the program restarts itself once
    // with one thread, as the library's factorisation runs on one.
    if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) {
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
