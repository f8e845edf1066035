// Reading a 50 MB resource: decrypt + inflate through the encrypted policy, beside each
// stage alone on the same bytes, in MB/s of plain content.
#include "foundation/codecs/gzip.h"
#include "foundation/resources/resource_manager.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Builds one block of content, compresses and then encrypts it once, and times the way back as a
// whole and stage by stage. The benchmarks share these buffers through stored(), which each calls
// before its loop to keep the preparation untimed. Throughput is always counted in plain bytes, so
// the three figures compare directly.
constexpr size_t kResourceSize = 50u << 20;

// Half noise, half repetitive text: roughly what a network file compresses to.
const std::string& plainContent() {
    static const std::string content = [] {
        std::string bytes(kResourceSize, '\0');
        // The fixed seed gives the same bytes, and so the same compressed size, in every run.
        std::mt19937 random(7);
        for (size_t i = 0; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(random());
        for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = "weights "[i % 8];
        return bytes;
    }();
    return content;
}

// The encryptor member is constructed before the constructor body uses it. Encryption is applied
// to the compressed bytes, so reading must decrypt first and inflate second.
struct Stored {
    std::string compressed, encrypted;
    korvilan::ResourceEncryptor encryptor;
    Stored() {
        korvilan::gzipDeflate(plainContent(), compressed);
        encrypted = encryptor.encryptResource("deep_learning/net.bin", compressed);
    }
};

Stored& stored() {
    static Stored s;
    return s;
}

void setThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kResourceSize));
}

void BM_DecryptInflate(benchmark::State& state) {
    stored();  // built outside the timed loop
    korvilan::ResourcePolicyEncrypted policy(nullptr, true);
    for (auto _ : state) {
        // The conversion works on the resource pointer itself, so each iteration starts from a new
        // encrypted resource, and building it is part of the measured time.
        std::unique_ptr<korvilan::Resource> resource =
            std::make_unique<korvilan::ResourceInMemory>(stored().encrypted, true);
        policy.convertToPlainResource("deep_learning/net.bin", resource);
        benchmark::DoNotOptimize(resource->extractData());
    }
    setThroughput(state);
}

void BM_DecryptOnly(benchmark::State& state) {
    stored();
    for (auto _ : state) {
        benchmark::DoNotOptimize(stored().encryptor.decryptResource("deep_learning/net.bin", stored().encrypted));
    }
    setThroughput(state);
}

void BM_InflateOnly(benchmark::State& state) {
    stored();
    for (auto _ : state) {
        // A new string each time, so growing the output buffer is timed too.
        std::string out;
        benchmark::DoNotOptimize(korvilan::gzipInflate(stored().compressed, out));
    }
    setThroughput(state);
}

BENCHMARK(BM_DecryptInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
