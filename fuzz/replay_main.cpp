// A bounded stand-in for the fuzzing engine where libFuzzer is not available: runs the target
// on every seed file and on a fixed number of deterministic mutations of each (bit flips,
// truncations, inserted and overwritten bytes).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const int mutations = 2000;
    std::mt19937 random(12345);
    for (int a = 1; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read seed %s\n", argv[a]);
            return 1;
        }
        const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        for (int m = 0; m < mutations; ++m) {
            std::string input = seed;
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits && !input.empty(); ++e) {
                const size_t at = random() % input.size();
                switch (random() % 4) {
                    case 0: input[at] = char(input[at] ^ (1 << (random() % 8))); break;
                    case 1: input.resize(at); break;
                    case 2: input.insert(at, 1, char(random())); break;
                    default: input[at] = char(random()); break;
                }
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        }
    }
    std::printf("replayed %d seeds with %d mutations each\n", argc - 1, mutations);
    return 0;
}
