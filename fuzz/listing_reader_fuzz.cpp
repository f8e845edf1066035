// Fuzz target of the parameter listing reader: its texts and name lists, which never throw.
#include "api/parameter_listing.h"
#include "fuzz_file.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_file::folder();  // quiet logging
    const std::string listing(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"haircuts", "blendshapes", "additional_textures"}) {
        const std::string text = plenmor::listingEntriesText(listing, key);
        fuzz_file::require(text.empty() || text.back() == ';');
        for (const std::string& name : plenmor::listingGroupNames(listing, key, {"brolt", "zanth"}, true)) {
            fuzz_file::require(name.rfind("brolt\\", 0) == 0 || name.rfind("zanth\\", 0) == 0);
        }
        plenmor::listingGroupNames(listing, key, {"brolt"}, false);
    }
    return 0;
}
