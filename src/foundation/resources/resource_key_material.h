// The constants of the resource folders' stored format: base keys, initialisation vector and
// the stored-name hash. A folder can be read only with the values that wrote it; a host whose
// folders were written with other values passes its own to the encryptor.
//
// Key material is secret: nothing in the library prints, logs or stores it.
#pragma once

#include <array>
#include <cstdint>

namespace korvilan {

struct ResourceKeyMaterial {
    std::array<unsigned char, 32> baseKey;           // ResourceEncryptor
    std::array<unsigned char, 32> animationBaseKey;  // AnimationResourceEncryptor
    std::array<unsigned char, 16> iv;                // shared by both, names and contents
    uint64_t nameHashMultiplier;
    uint64_t nameHashStart;

    // The values the library's own folders are written with.
    static const ResourceKeyMaterial& defaults();
};

}  // namespace korvilan
