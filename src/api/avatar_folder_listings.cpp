// What an avatar folder holds: its haircut and blendshape list files and the additional
// textures of a subtype among its image files.
#include "api/avatar_folder_listings.h"

#include "api/empty_on_failure.h"
#include "api/parameter_listing.h"
#include "api/subtype_listings.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "plenmor_2/listings.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using plenmor_2::PlenmorResource;
using plenmor_2::PlenmorResourcesList;

namespace {

PlenmorResourcesList readResourcesList(const std::string& path) {
    // A null or empty folder arrives here as the empty path, so it takes the same way out as a
    // missing file.
    if (!doesFileExist(path)) {
        LOG(INFO) << "File does not exist: " << path;
        return {};
    }
    // Read-only, so that a folder the host may not write can still be listed; only a regular
    // file, since opening a FIFO would wait for a writer.
    std::ifstream stream;
    if (isRegularFile(path)) stream.open(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        LOG(INFO) << "Unable to open file: " << path;
        return {};
    }
    Json::Value root;
    if (!plenmor::parseJsonKeepingPartial(stream, root)) {
        LOG(INFO) << "Unable to parse file: " << path;
        return {};
    }
    // jsoncpp counts null, {} and [] as empty, while a filled array such as [1] or a bare number
    // is not and goes on to the object check.
    if (root.empty()) {
        LOG(INFO) << "Empty json: " << path;
        return {};
    }
    // getMemberNames below accepts only an object or null, so other values have to leave here.
    if (!root.isObject()) {
        LOG(INFO) << "No json object: " << path;
        return {};
    }
    // The list takes its size when it is built, so the text members are gathered first: {"a": "x",
    // "b": 3} gives one name, "a", and a list of one entry.
    std::vector<std::string> names;
    for (const std::string& name : root.getMemberNames()) {
        if (root[name].isString()) names.push_back(name);
    }
    // Only filled entries: a host walks all `count` of them.
    PlenmorResourcesList list(static_cast<unsigned>(names.size()));
    // The loop writes names.size() entries, so it runs only when the list reports exactly that
    // many.
    if (list.count != names.size()) return {};
    for (size_t i = 0; i < names.size(); ++i) {
        // asCString needs a text value, which the filter above ensures for each name kept.
        list.items[i] = PlenmorResource(names[i].c_str(), root[names[i]].asCString());
    }
    return list;
}

// Compares backwards from the last character. std::equal takes its length from the suffix alone,
// so the size test is what keeps the walk inside a shorter name. "face.JPG" matches ".jpg".
bool endsWithIgnoringCase(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char s, char n) {
        // tolower is undefined for negative values other than EOF, and a plain char of a non-ASCII
        // file name can be negative, hence the casts.
        return std::tolower(static_cast<unsigned char>(s)) == std::tolower(static_cast<unsigned char>(n));
    });
}

PlenmorResourcesList scanAdditionalTextures(const std::string& avatarDir, plenmor_2::PlenmorPipelineSubtype subtype) {
    std::vector<std::string> files;
    listFilesInDirectory(avatarDir, files);
    if (files.empty()) {
        LOG(INFO) << "Empty directory: " << avatarDir;
        return {};
    }
    std::vector<std::string> images;
    // copy_if keeps the order of the listing, which decides below which of two files with the same
    // base name is used.
    std::copy_if(files.begin(), files.end(), std::back_inserter(images), [](const std::string& file) {
        return endsWithIgnoringCase(file, ".jpg") || endsWithIgnoringCase(file, ".png");
    });
    if (images.empty()) {
        LOG(INFO) << "No texture files found: " << avatarDir;
        return {};
    }
    std::map<std::string, std::string> fileOfBase;  // the first file of a base name keeps it
    std::vector<std::string> bases;
    for (const std::string& image : images) {
        // A base name goes in once per file: "x.jpg" and "x.png" add "x" twice here, but the map
        // keeps only "x.jpg" if that was listed first.
        bases.push_back(getFilenameWithoutExtension(image));
        fileOfBase.emplace(bases.back(), image);
    }
    unsigned count = 0;
    char** names = getAdditionalTexturesList(subtype, count);
    // Copied into strings so that the sort below compares texts, not pointers, and leaves the
    // returned array in its order.
    std::vector<std::string> textures(names, names + count);
    std::sort(bases.begin(), bases.end());
    std::sort(textures.begin(), textures.end());
    std::vector<std::string> found;
    // Needs both ranges sorted in the same order. A name is kept as often as it occurs in the
    // range that has fewer of it, so two files of base "x" and one texture "x" give a single
    // entry.
    std::set_intersection(bases.begin(), bases.end(), textures.begin(), textures.end(), std::back_inserter(found));
    PlenmorResourcesList list(static_cast<unsigned>(found.size()));
    if (list.count != found.size()) return {};
    for (size_t i = 0; i < found.size(); ++i) {
        list.items[i] = PlenmorResource(found[i].c_str(), fileOfBase[found[i]].c_str());
    }
    return list;
}

// No folder (null or empty) gives the empty path: joined, "" would name a file at the root.
std::string listFile(const char* avatarDir, const char* name) {
    return avatarDir == nullptr || *avatarDir == '\0' ? std::string() : pathJoin(avatarDir, name);
}

}  // namespace

PlenmorResourcesList getAvatarResourcesList(const char* jsonPath) {
    // A std::string must not be made from a null pointer, so null becomes the empty path.
    return plenmor::emptyOnFailure("getAvatarResourcesList", PlenmorResourcesList(),
                                   [&] { return readResourcesList(jsonPath == nullptr ? "" : jsonPath); });
}

namespace plenmor_2 {

PlenmorResourcesList getAvatarHaircutsList(const char* avatarDir) {
    // The joined path is a temporary that lives until the call returns, so its c_str() stays valid
    // throughout.
    return getAvatarResourcesList(listFile(avatarDir, resourceNames::haircutsList).c_str());
}

PlenmorResourcesList getAvatarBlendshapesList(const char* avatarDir) {
    return getAvatarResourcesList(listFile(avatarDir, resourceNames::blendshapesList).c_str());
}

PlenmorResourcesList getAvatarAdditionalTextures(const char* avatarDir, PlenmorPipelineSubtype subtype) {
    // Answered before the scan, whose std::string parameter cannot be built from null.
    if (avatarDir == nullptr) {
        LOG(INFO) << "Empty directory: (null)";
        return {};
    }
    return plenmor::emptyOnFailure("getAvatarAdditionalTextures", PlenmorResourcesList(),
                                   [&] { return scanAdditionalTextures(avatarDir, subtype); });
}

}  // namespace plenmor_2
