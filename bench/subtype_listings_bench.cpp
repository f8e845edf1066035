// The subtype listings a host asks for: a cached call (target: under 1 µs) beside the first
// call of a folder, which reads, decrypts and parses the listing.
#include "api/parameter_listing.h"
#include "api/subtype_listings.h"
#include "foundation/resources/resource_manager.h"
#include "plenmor_2/listings.h"

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

// A listing of the demo's size order: three groups of 40 haircuts, 8 sets, 4 textures.
std::string listing() {
    std::string haircuts, sets = "\"mobile_51\"";
    for (const char* group : {"brolt", "zanth", "other"}) {
        std::string names;
        for (int i = 0; i < 40; ++i) names += std::string(i ? ", " : "") + "\"haircut_" + std::to_string(i) + "\"";
        haircuts += std::string(haircuts.empty() ? "" : ", ") + "\"" + group + "\": [" + names + "]";
    }
    for (int i = 0; i < 7; ++i) sets += ", \"set_" + std::to_string(i) + "\"";
    return "{\"haircuts\": {" + haircuts + "}, \"blendshapes\": {\"brolt\": [" + sets +
           "]}, \"additional_textures\": {\"brolt\": [\"eyes\", \"lips\", \"teeth\", \"brows\"]}}";
}

// An encrypted resource folder with the head listing, installed while the program runs.
class Folder {
public:
    Folder() {
        FLAGS_minloglevel = 2;
        const char* base = std::getenv("TMPDIR");
        root_ = std::string(base && *base ? base : "/tmp") + "/plenmor_listings_XXXXXX";
        if (!mkdtemp(&root_[0])) std::abort();
        auto store = std::make_unique<korvilan::ResourceManagerFilesystem>(
            root_, new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true));
        const std::string source = root_ + "/source.json";
        std::ofstream(source) << listing();
        if (!store->putResource("resources_all_head_mobile.json", source)) std::abort();
        installed_ = std::make_unique<korvilan::ScopedResourceManager>(std::move(store));
    }
    ~Folder() {
        installed_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_;
    std::unique_ptr<korvilan::ScopedResourceManager> installed_;
};

void installFolder() { static Folder folder; }

// `call` (subtype, out-parameter) once to fill the cache, then timed; `expected` is the
// out-parameter a filled cache gives.
template <typename Result>
void cachedCall(benchmark::State& state, Result (*call)(plenmor_2::PlenmorPipelineSubtype, unsigned&),
                unsigned expected) {
    installFolder();
    unsigned out = 0;
    call(plenmor_2::PIPELINE_SUBTYPE_HEAD, out);
    for (auto _ : state) benchmark::DoNotOptimize(call(plenmor_2::PIPELINE_SUBTYPE_HEAD, out));
    if (out != expected) state.SkipWithError("not the listing's names");
}

void BM_CachedHaircutsText(benchmark::State& state) {
    cachedCall(state, &plenmor_2::getAvailableHaircuts, 2010);
}
void BM_CachedHaircutsList(benchmark::State& state) {
    cachedCall(state, &plenmor_2::getAvailableHaircutsList, 80);
}

// What the first call after initPlenmor does: read, decrypt and parse the listing (the cache
// itself is left out, since every folder generation would retire another entry).
void BM_FirstHaircutsList(benchmark::State& state) {
    installFolder();
    size_t count = 0;
    for (auto _ : state) {
        const std::vector<std::string> names = plenmor::listingGroupNames(
            getAvailableParametersFileContent(plenmor_2::PIPELINE_SUBTYPE_HEAD), "haircuts", {"brolt", "zanth"}, true);
        count = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    if (count != 80) state.SkipWithError("not the listing's 80 names");
}

BENCHMARK(BM_CachedHaircutsText);
BENCHMARK(BM_CachedHaircutsList);
BENCHMARK(BM_FirstHaircutsList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
