// What a subtype offers, from its parameter listing: the whole text for the host, and texts
// and name arrays cached for the current resource folder.
#include "api/subtype_listings.h"

#include "api/empty_on_failure.h"
#include "api/parameter_listing.h"
#include "api/resource_folder_cache.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/shared_lib_utils.h"
#include "plenmor_2/listings.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// The names of one array handed to the host. `list` points into `namePointers`, whose entries
// point into `names`: none of them is touched once filled, and the cache never frees a keeper
// before unload, so what the host holds stays valid.
struct NamesKeeper {
    char** list = nullptr;
    uint32_t count = 0;
    std::vector<std::string> names;
    std::vector<char*> namePointers;
};
using HaircutsKeeper = NamesKeeper;
using BlendshapesKeeper = NamesKeeper;
using AdditionalTexturesKeeper = NamesKeeper;

template <typename Keeper>
using KeeperCache = plenmor::ResourceFolderCache<int, Keeper>;
using TextCache = plenmor::ResourceFolderCache<int, std::string>;

// The listing whole (a text cut short would lose the names past the cut); a store failure
// reads as an empty listing.
std::string listingForNames(plenmor_2::PlenmorPipelineSubtype subtype) {
    try {
        return getAvailableParametersFileContent(subtype);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Unable to read the parameters file: " << e.what();
        return std::string();
    }
}

char** keptNames(NamesKeeper& keeper, plenmor_2::PlenmorPipelineSubtype subtype, const char* key,
                 std::initializer_list<const char*> groups, bool withGroup, unsigned& count) {
    if (keeper.list == nullptr) {
        // Unfilled keepers hold nothing the host was given, so they may be filled afresh.
        keeper.names = plenmor::listingGroupNames(listingForNames(subtype), key, groups, withGroup);
        keeper.namePointers.clear();
        for (std::string& name : keeper.names) keeper.namePointers.push_back(&name[0]);
        keeper.count = static_cast<uint32_t>(keeper.names.size());
        keeper.list = keeper.namePointers.empty() ? nullptr : keeper.namePointers.data();
    }
    count = keeper.count;
    return keeper.list;
}

char** namesOrNull(const char* function, NamesKeeper& (*keeperOf)(int), plenmor_2::PlenmorPipelineSubtype subtype,
                   const char* key, std::initializer_list<const char*> groups, bool withGroup, unsigned& count) {
    count = 0;
    return plenmor::emptyOnFailure<char**>(function, nullptr, [&] {
        return keptNames(keeperOf(subtype), subtype, key, groups, withGroup, count);
    });
}

const char* cachedText(const char* function, TextCache& cache, plenmor_2::PlenmorPipelineSubtype subtype,
                       const char* key, unsigned& length) {
    static const char empty[] = "";
    length = 0;
    return plenmor::emptyOnFailure<const char*>(function, empty, [&]() -> const char* {
        std::string& text = cache[subtype];
        if (text.empty()) text = getParametersListFromConfig(subtype, key);
        // An empty entry may still be filled later: the host gets the constant, not its buffer.
        if (text.empty()) return empty;
        length = static_cast<unsigned>(text.size());
        return text.c_str();
    });
}

NamesKeeper& haircutsKeeper(int subtype) {
    static KeeperCache<HaircutsKeeper> haircutsKeepers;
    return haircutsKeepers[subtype];
}
NamesKeeper& blendshapesKeeper(int subtype) {
    static KeeperCache<BlendshapesKeeper> blendshapesKeepers;
    return blendshapesKeepers[subtype];
}
NamesKeeper& additionalTexturesKeeper(int subtype) {
    static KeeperCache<AdditionalTexturesKeeper> additionalTexturesKeepers;
    return additionalTexturesKeepers[subtype];
}

}  // namespace

std::string getAvailableParametersFileContent(plenmor_2::PlenmorPipelineSubtype subtype) {
    const char* name = nullptr;
    switch (subtype) {
        case plenmor_2::PIPELINE_SUBTYPE_HEAD: name = resourceNames::resourcesAllHeadMobile; break;
        case plenmor_2::PIPELINE_SUBTYPE_BUST: name = resourceNames::resourcesAllBustMobile; break;
        default:
            LOG(ERROR) << "Unsupported pipeline: " << static_cast<int>(subtype);
            return std::string();
    }
    const std::unique_ptr<korvilan::Resource> resource = korvilan::ResourceManager::getInstance()->getResource(name);
    if (!resource->good()) {
        LOG(ERROR) << "Unable to get resource file: " << name;
        return std::string();
    }
    return resource->extractData();
}

std::string getParametersListFromConfig(plenmor_2::PlenmorPipelineSubtype subtype, std::string key) {
    return plenmor::listingEntriesText(getAvailableParametersFileContent(subtype), key);
}

char** getAdditionalTexturesList(plenmor_2::PlenmorPipelineSubtype subtype, unsigned& count) {
    return namesOrNull("getAdditionalTexturesList", &additionalTexturesKeeper, subtype,
                       resourceNames::additionalTexturesFolder, {"brolt", "zanth"}, false, count);
}

namespace plenmor_2 {

int getParametersJson(PlenmorPipelineSubtype subtype, char* buffer, int bufferSize) {
    LOG(INFO) << "getParametersJson";
    return PlenmorErrorGuard("getParametersJson", [&] {
        if (bufferSize > 0) {
            requireArgument(buffer != nullptr, "buffer");
            std::memset(buffer, 0, static_cast<size_t>(bufferSize));
        }
        const std::string text = getAvailableParametersFileContent(subtype);
        // A negative size holds nothing, not even an empty text.
        if (bufferSize < 0 || text.size() > static_cast<size_t>(bufferSize)) {
            LOG(ERROR) << "Buffer too small to get parameters list content. Buffer size: " << bufferSize
                       << ". Required size: " << text.size();
            return 1;
        }
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
        return 0;
    });
}

const char* getAvailableHaircuts(PlenmorPipelineSubtype subtype, unsigned& length) {
    static TextCache availableHaircutsText;
    return cachedText("getAvailableHaircuts", availableHaircutsText, subtype, resourceNames::haircutsFolder, length);
}

const char* getAvailableBlendshapes(PlenmorPipelineSubtype subtype, unsigned& length) {
    static TextCache availableBlendshapesText;
    return cachedText("getAvailableBlendshapes", availableBlendshapesText, subtype, resourceNames::blendshapesFolder,
                      length);
}

char** getAvailableHaircutsList(PlenmorPipelineSubtype subtype, unsigned& count) {
    return namesOrNull("getAvailableHaircutsList", &haircutsKeeper, subtype, resourceNames::haircutsFolder,
                       {"brolt", "zanth"}, true, count);
}

char** getAvailableBlendshapesList(PlenmorPipelineSubtype subtype, unsigned& count) {
    return namesOrNull("getAvailableBlendshapesList", &blendshapesKeeper, subtype, resourceNames::blendshapesFolder,
                       {"brolt"}, true, count);
}

}  // namespace plenmor_2
