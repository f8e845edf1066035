// The interface state: what start-up built, the logging settings, and the avatar results
// that the getters hand out. One instance per process, built on first use.
#pragma once

#include "core/mesh/plenmor_model.h"
#include "foundation/resources/resource_manager.h"
#include "nn/manager/dnn_init.h"
#include "nn/manager/dnn_manager.h"

#include <json/value.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plenmor {

// Unlocked: the host calls the interface from one thread at a time. Only building the
// instance is safe against concurrent first use.
class PlenmorVars {
public:
    // The haircut last served to the haircut getters, in the flat form they hand out.
    struct HaircutDataRepresentation {
        std::string name;  // canonical
        // Where it was read: every avatar folder holds haircuts fitted to its own head.
        bool inMemory = false;
        std::string avatarDir;
        std::vector<float> vertices;   // x, y, z per vertex
        std::vector<int32_t> faces;    // three indices per face
        std::vector<double> uvMapping;  // u, v of the three corners of each face
        cv::Mat texture;
    };

    static PlenmorVars& instance();

    PlenmorVars(const PlenmorVars&) = delete;
    PlenmorVars& operator=(const PlenmorVars&) = delete;
    // Uninstalls the store if this state holds one, then deletes dnnInit, the store and the
    // network manager, then the rest.
    ~PlenmorVars();

    // The avatar currently held.
    std::vector<float> vertices;
    std::vector<int32_t> faces;
    std::vector<double> uvMapping;
    cv::Mat texture;
    std::string loadedMeshPath;  // the model file the four above hold; empty for none
    std::unique_ptr<HaircutDataRepresentation> haircutData;
    std::map<std::string, korvilan::PlenmorModel> haircuts;  // last in-memory result, by name
    Json::Value modelInfo;                                   // its model description

    // Built by initPlenmor. dnnInit lives until unload; the other two until releasePlenmor
    // or the next initPlenmor.
    std::unique_ptr<korvilan::DnnInit> dnnInit;
    std::unique_ptr<korvilan::ResourceManagerFilesystem> resourceManager;
    std::unique_ptr<korvilan::DnnManager> dnnManager;

    bool advancedLogs = false;
    std::string loggingFile;  // empty: standard error

    // Counts changes of the installed resource folder (each initPlenmor and releasePlenmor),
    // so that caches of what was read from a folder can tell stale entries from fresh ones.
    uint64_t resourceFolderGeneration = 0;

private:
    PlenmorVars() = default;
};

// Always false; nothing in the library asks.
bool encryptGeneratedAvatar();

}  // namespace plenmor

// Builds the encrypted, compressing store over `resourcesDir` and a network manager with
// `createManager`, installs the store process-wide and keeps both in the state, deleting the
// ones held before (after the new store is installed). False when `createManager` gives
// none: the new store is installed and held, the earlier manager kept. Both cases start a
// new resource folder generation. An exception leaves the state and the installed store as
// they were.
bool initializeResources(const char* resourcesDir,
                         korvilan::DnnManager* (*createManager)() = &korvilan::createDnnManager);
