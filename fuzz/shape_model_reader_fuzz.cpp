// Fuzz target of the compact shape-model reader, from a stream and through the face aligner's
// memory constructor. A refused model must leave the predictor as it was; a model read must
// have 68 landmarks and predict in and around a small photo, once and in the multi-run mode.
// A serialization error or a failed check is an accepted answer to bad input; crashes,
// sanitizer reports, hangs and runaway allocations are not.
#include "face/alignment/face_aligner.h"
#include "face/alignment/shape_predictor.h"
#include "fuzz_file.h"

#include <sstream>
#include <string>

using fuzz_file::require;

namespace {

// Whether `read` accepted the model; its other failures are accepted answers too.
template <typename Read>
bool accepted(Read&& read) {
    try {
        read();
        return true;
    } catch (const dlib::serialization_error&) {
    } catch (const korvilan::CheckFailure&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FLAGS_minloglevel = 3;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    dlib::shape_predictor predictor;
    std::istringstream in(bytes);
    const bool read = accepted([&] { dlib::deserialize(predictor, in); });
    require(predictor.num_parts() == (read ? 68u : 0u));
    require(predictor.get_last_rect().right() == -1);

    if (read) {
        dlib::array2d<unsigned char> image(24, 32);
        for (long r = 0; r < image.nr(); ++r)
            for (long c = 0; c < image.nc(); ++c) image[r][c] = static_cast<unsigned char>(r * 11 + c * 7);
        for (const dlib::rectangle& rect : {dlib::rectangle(4, 3, 27, 20), dlib::rectangle(-10, -8, 5, 6)}) {
            fuzz_file::attempt([&] { require(predictor(image, rect, true).num_parts() == 68); });
            fuzz_file::attempt([&] {
                const dlib::shape_predictor& model = predictor;
                require(model(image, 3, rect).num_parts() == 68);
            });
        }
    }
    // The aligner reads the same bytes the same way.
    const bool aligned = accepted([&] { FaceAligner aligner(data, static_cast<int>(size)); });
    require(aligned == read);
    return 0;
}
