// Fuzz target of the capture description readers and the key writer over client_info.json.
#include "capture/description/capture_description.h"
#include "capture/description/printing_preparation.h"
#include "fuzz_file.h"

#include <json/json.h>

namespace {

// Puts the input into client_info.json once, then runs each reader over it in its own attempt, so
// a document that one reader refuses still reaches the next. attemptJson adds Json::Exception to
// the failures that fuzz_file::attempt accepts; an exception of another type escapes and ends the
// run.
template <typename Call>
void attemptJson(Call&& call) {
    try {
        fuzz_file::attempt(call);
    } catch (const Json::Exception&) {  // a document of the wrong shape
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = fuzz_file::folder();
    const std::string path = fuzz_file::write("client_info.json", data, size);
    PrintingPreparationParams params;
    attemptJson([&] { importPrintingPreparationParams(folder, params); });
    attemptJson([&] { importUseOnlineFace(folder); });
    attemptJson([&] { importAlignBodyType(folder); });
    attemptJson([&] { importHairColor(folder); });
    attemptJson([&] { importDeviceType(folder); });
    attemptJson([&] {
        std::vector<std::string> list;
        importAdditionalBundlesList(folder, list);
    });
    attemptJson([&] {
        float value = 0;
        importFromJson(path, "modelHeight", value, -1.0f);
    });
    // Comes after the readers, so that they see the input as given and not with this key written
    // into it.
    attemptJson([&] { exportToJson(path, "k", 1); });
    return 0;
}
