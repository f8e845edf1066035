// The getters of the avatar and its haircuts: flat arrays held by the interface state, read
// from an avatar folder or taken from the last in-memory result.
#include "api/avatar_getters.h"

#include "api/avatar_result.h"
#include "api/plenmor_vars.h"
#include "avatar/haircuts/haircut_resources.h"
#include "core/mesh/model_file_services.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/safe_path.h"
#include "plenmor_2/plenmor_2.h"

#include <memory>

using plenmor::PlenmorVars;

namespace {

using Representation = PlenmorVars::HaircutDataRepresentation;

// A host reads arrays in tight loops: a banner that glog would drop is not even formatted.
#define GETTER_BANNER(name) LOG_IF(INFO, FLAGS_minloglevel <= google::GLOG_INFO) << name

// The folder whose model file the state holds, so that asking again for it costs no file
// system lookups. Valid while the state's loadedMeshPath is the path noted beside it.
struct LoadedFolder {
    std::string dir;
    std::string path;
};
LoadedFolder& loadedFolder() {
    static LoadedFolder folder;
    return folder;
}

template <typename T>
const T* handOut(const std::vector<T>& array, size_t perItem, int& count) {
    count = static_cast<int>(array.size() / perItem);
    return array.data();
}

const unsigned char* handOutTexture(const cv::Mat& texture, int& width, int& height) {
    width = texture.cols;
    height = texture.rows;
    return texture.empty() ? nullptr : texture.ptr<unsigned char>();
}

// The state's avatar, after loading the folder when one is given; null when it cannot be.
const PlenmorVars* avatar(const char* avatarDir) {
    if (avatarDir != nullptr && !loadMeshFromDir(avatarDir)) return nullptr;
    return &PlenmorVars::instance();
}

// The state's cached haircut, after reading it when needed; null when it is not there.
const Representation* haircut(const char* haircutName, const char* avatarDir) {
    if (!readAndSaveHaircutDataIfNeed(haircutName, avatarDir)) return nullptr;
    return PlenmorVars::instance().haircutData.get();
}

}  // namespace

bool loadMeshFromDir(const char* avatarDir) {
    PlenmorVars& vars = PlenmorVars::instance();
    LoadedFolder& loaded = loadedFolder();
    if (!vars.loadedMeshPath.empty() && vars.loadedMeshPath == loaded.path && loaded.dir == avatarDir) return true;
    GETTER_BANNER("loadMeshFromDir") << ", dir=" << avatarDir;
    std::string path = pathJoin(avatarDir, resourceNames::modelPly);
    if (!doesFileExist(path)) path = pathJoin(avatarDir, resourceNames::modelObj);
    if (!doesFileExist(path)) {
        LOG(ERROR) << "Avatar mesh file is not found!";
        return false;
    }
    if (path == vars.loadedMeshPath) {
        loaded = {avatarDir, path};
        return true;
    }
    // Read aside: a file that gives no avatar must not empty the one held.
    try {
        korvilan::AvatarData data;
        morvane::loadModel(path, &data.avatar.vertices, nullptr, &data.avatar.faces, &data.avatar.uvMapping,
                           &data.avatar.texture, nullptr, nullptr);
        CHECK(!data.avatar.vertices.empty()) << "no avatar in " << path;
        CHECK(data.avatar.uvMapping.empty() || data.avatar.uvMapping.size() == data.avatar.faces.size())
            << "texture coordinates do not match the faces of " << path;
        plenmor::handleAvatarModelResult(data);
    } catch (const std::exception& e) {
        // A host gets a null pointer, never an exception, for a hostile or truncated file.
        LOG(ERROR) << "Error: " << e.what();
        return false;
    }
    vars.loadedMeshPath = path;
    loaded = {avatarDir, path};
    return true;
}

bool readAndSaveHaircutDataIfNeed(const char* haircutName, const char* avatarDir) {
    PlenmorVars& vars = PlenmorVars::instance();
    try {
        CHECK(haircutName != nullptr) << "haircutName must not be null";
        const std::string name = korvilan::normalizeResourceName(haircutName);
        const bool inMemory = avatarDir == nullptr;
        const std::string folder = inMemory ? std::string() : std::string(avatarDir);
        const Representation* cached = vars.haircutData.get();
        if (cached && cached->name == name && cached->inMemory == inMemory && cached->avatarDir == folder) return true;

        std::vector<cv::Point3_<float>> vertices;
        std::vector<std::vector<size_t>> faces;
        std::vector<std::vector<cv::Point_<double>>> uvMapping;
        cv::Mat texture;
        const bool found = inMemory ? getHaircut(name, vars.haircuts, &vertices, &faces, &uvMapping, &texture)
                                    : getHaircutFromDisk(name, folder, &vertices, &faces, &uvMapping, &texture);
        // A failed read is not cached: asking again reads again.
        if (!found) return false;
        auto read = std::make_unique<Representation>();
        read->name = name;
        read->inMemory = inMemory;
        read->avatarDir = folder;
        plenmor::fillVertices(read->vertices, vertices);
        plenmor::fillFaces(read->faces, faces);
        plenmor::fillUvMapping(read->uvMapping, uvMapping);
        read->texture = plenmor::continuous8BitTexture(texture);
        vars.haircutData = std::move(read);
        return true;
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error: " << e.what();
        return false;
    }
}

namespace plenmor_2 {

const float* getAvatarVertices(int& count, const char* avatarDir) {
    GETTER_BANNER("getAvatarVertices");
    const PlenmorVars* vars = avatar(avatarDir);
    return vars ? handOut(vars->vertices, 3, count) : nullptr;
}

const int* getAvatarFaces(int& count, const char* avatarDir) {
    GETTER_BANNER("getAvatarFaces");
    const PlenmorVars* vars = avatar(avatarDir);
    return vars ? handOut(vars->faces, 3, count) : nullptr;
}

const double* getAvatarUVMapping(int& count, const char* avatarDir) {
    GETTER_BANNER("getAvatarUVMapping");
    const PlenmorVars* vars = avatar(avatarDir);
    return vars ? handOut(vars->uvMapping, 6, count) : nullptr;
}

const unsigned char* getAvatarTexture(int& width, int& height, const char* avatarDir) {
    GETTER_BANNER("getAvatarTexture");
    const PlenmorVars* vars = avatar(avatarDir);
    return vars ? handOutTexture(vars->texture, width, height) : nullptr;
}

const float* getHaircutVertices(int& count, const char* haircutName, const char* avatarDir) {
    GETTER_BANNER("getHaircutVertices");
    const Representation* h = haircut(haircutName, avatarDir);
    return h ? handOut(h->vertices, 3, count) : nullptr;
}

const int* getHaircutFaces(int& count, const char* haircutName, const char* avatarDir) {
    GETTER_BANNER("getHaircutFaces");
    const Representation* h = haircut(haircutName, avatarDir);
    return h ? handOut(h->faces, 3, count) : nullptr;
}

const double* getHaircutUVMapping(int& count, const char* haircutName, const char* avatarDir) {
    GETTER_BANNER("getHaircutUVMapping");
    const Representation* h = haircut(haircutName, avatarDir);
    return h ? handOut(h->uvMapping, 6, count) : nullptr;
}

const unsigned char* getHaircutTexture(int& width, int& height, const char* haircutName, const char* avatarDir) {
    GETTER_BANNER("getHaircutTexture");
    const Representation* h = haircut(haircutName, avatarDir);
    return h ? handOutTexture(h->texture, width, height) : nullptr;
}

}  // namespace plenmor_2
