// Fuzz target of the avatar folder's list files ("haircuts.json", "blendshapes.json"), read
// as the interface reads them: every entry of a list is filled, nothing is thrown.
#include "api/avatar_folder_listings.h"
#include "fuzz_file.h"
#include "plenmor_2/listings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_file::write("haircuts.json", data, size);
    const plenmor_2::PlenmorResourcesList list = plenmor_2::getAvatarHaircutsList(fuzz_file::folder().c_str());
    fuzz_file::require((list.items == nullptr) == (list.count == 0));
    for (uint32_t i = 0; i < list.count; ++i) {
        fuzz_file::require(list.items[i].name != nullptr && list.items[i].path != nullptr);
    }
    return 0;
}
