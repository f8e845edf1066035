// Fuzz target of the "matches.bin" reader: what it accepts must be exactly 4 + 16 n bytes,
// save back bit for bit and pass or fail the index-range check cleanly. A failed check is an
// accepted answer to bad data; crashes, sanitizer reports and runaway allocations are not.
#include "pipeline/animated_face/match_records.h"

#include "fuzz_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<MatchInfo> records = {{1, 2, 3.0f, 4.0f}};
    bool accepted = false;
    fuzz_file::attempt([&] {
        std::istringstream in(input);
        loadMatchesInfo(in, records);
        accepted = true;
    });
    if (!accepted) {
        fuzz_file::require(records.size() == 1 && records[0].vertexIndex == 1);  // left as it was
        return 0;
    }
    fuzz_file::require(input.size() == 4 + 16 * records.size());
    const std::string path = fuzz_file::folder() + "/matches.bin";
    saveMatchesInfo(path, records);
    std::ifstream saved(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    fuzz_file::require(bytes == input);
    fuzz_file::attempt([&] { checkMatchesInfo(records, 64, 32); });
    return 0;
}
