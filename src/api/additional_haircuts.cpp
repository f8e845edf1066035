// Further haircuts for an avatar folder: the request's checks, the subtype the folder was made
// for, and the placement with the merge of its haircut list.
#include "api/additional_haircuts.h"

#include "api/avatar_generation.h"
#include "api/name_arrays.h"
#include "core/json_files.h"
#include "core/params/pipeline_subtypes.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/safe_path.h"
#include "foundation/shared_lib_utils.h"
#include "pipeline/head_pipeline/additional_haircuts.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

// The request's record from the defaults and the subtype of the avatar next to `meshFile`;
// a status other than 0 refuses the request.
int startRecord(const char* meshFile, HeadPipelineParameters& parameters) {
    // Tested before getDirectory receives the pointer, so a null mesh path gives -102 rather than
    // a failure to detect the subtype.
    if (meshFile == nullptr) {
        LOG(ERROR) << "Invalid parameter. Avatar mesh file is NULL";
        return -102;
    }
    plenmor_2::PlenmorPipelineSubtype subtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
    // For "a/model.ply" this looks for the model description in folder "a". The initial value of
    // subtype is never used on failure, since any non-zero status returns first.
    if (detectSubtypeFromAvatarInfoFile(getDirectory(meshFile), subtype) != 0) {
        LOG(ERROR) << "Unable to detect pipeline subtype";
        return -1;
    }
    parameters.pipelineSubtype = castSubtype(subtype);
    return 0;
}

// The record's names are canonical (a JSON text's through its reader, a list's through
// normalizeResourceName), so "brolt\\generated" and "brolt/generated" are refused alike.
bool asksForGeneratedHaircut(const HeadPipelineParameters& parameters) {
    const std::vector<std::string>& names = parameters.haircuts;
    // One match refuses the whole request, even when the other names could be placed.
    if (std::find(names.begin(), names.end(), resourceNames::generatedHaircutId) == names.end()) return false;
    LOG(ERROR) << "Unable to generate brolt\\generated haircut";
    return true;
}

// Haircuts are carried from the template onto a mesh with the template's vertices, which only
// a head keeps: a bust/mobile avatar is the bust with the template's part merged into it.
bool servesSubtype(const HeadPipelineParameters& parameters) {
    // The detector accepts both head/mobile and bust/mobile, so a bust avatar gets this far and is
    // turned away here.
    if (parameters.pipelineSubtype == HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE) return true;
    LOG(ERROR) << "Additional haircuts can't be generated for pipeline subtype: "
               << static_cast<int>(parameters.pipelineSubtype);
    if (parameters.pipelineSubtype == HEAD_PIPELINE_SUBTYPE_BUST_MOBILE) {
        LOG(ERROR) << "a bust/mobile avatar does not keep the template's vertices that haircuts are carried from";
    }
    return false;
}

// The refusals after the record is complete, then the worker.
int refuseOrPlace(HeadPipelineParameters& parameters, const char* meshFile, const char* outputDir,
                  plenmor_2::PlenmorMeshFormat meshFormat, bool skipHaircutMeshes) {
    // The order decides the status: a bust avatar asked for the generated haircut gives -1, not
    // -2. Both checks come before the worker, so a refused request places nothing.
    if (asksForGeneratedHaircut(parameters)) return -1;
    if (!servesSubtype(parameters)) return -2;
    return generateAdditionalHaircuts(parameters, meshFile, outputDir, meshFormat, skipHaircutMeshes);
}

}  // namespace

// Maps the subtype text stored in the avatar's description to the exported enum. `subtype` is
// written only on a match; with every -1 it keeps the caller's value. A runtime error from reading
// the file becomes -1 here, while other exceptions pass on to the caller.
int detectSubtypeFromAvatarInfoFile(const std::string& avatarDir, plenmor_2::PlenmorPipelineSubtype& subtype) {
    const std::string path = pathJoin(avatarDir, resourceNames::modelJson);
    if (!doesFileExist(path)) {
        LOG(ERROR) << "Avatar info file is not found : " << path;
        return -1;
    }
    Json::Value info;
    try {
        info = plenmor::readJsonFile(path);
    } catch (const std::runtime_error& e) {
        LOG(ERROR) << e.what();
        return -1;
    }
    // isObject must come first, because jsoncpp's lookup by key fails on an array or a plain
    // value. A missing member reads as null, which is not a string, and so gives -1 too.
    if (!info.isObject() || !info["pipeline_subtype"].isString()) return -1;
    const std::string name = info["pipeline_subtype"].asString();
    // The comparison is exact, so a name differing only in case falls through to the final -1.
    if (name == headPipelineSubtype2string(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE)) {
        subtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
        return 0;
    }
    if (name == headPipelineSubtype2string(HEAD_PIPELINE_SUBTYPE_BUST_MOBILE)) {
        subtype = plenmor_2::PIPELINE_SUBTYPE_BUST;
        return 0;
    }
    LOG(ERROR) << "Unable to detect pipeline subtype";
    return -1;
}

int generateAdditionalHaircuts(HeadPipelineParameters& parameters, const char* meshFile, const char* outputDir,
                               plenmor_2::PlenmorMeshFormat meshFormat, bool skipHaircutMeshes) {
    // The leading "::" picks the pipeline's own enum over the exported one with the same
    // enumerator names. Any value other than OBJ, even one outside the enum, becomes PLY.
    parameters.outputMeshFormat = meshFormat == plenmor_2::MESH_FORMAT_OBJ ? ::MESH_FORMAT_OBJ : ::MESH_FORMAT_PLY;
    parameters.saveHaircutMeshes = !skipHaircutMeshes;
    // The two exported functions have already passed this check in startRecord; it serves callers
    // that come here directly.
    if (meshFile == nullptr) {
        LOG(ERROR) << "Invalid parameter. Avatar mesh file is NULL";
        return -102;
    }
    // This is the first look at outputDir, so a null one shows as -103 only after the subtype and
    // the names were accepted: with a bust avatar the host sees -2 instead.
    if (outputDir == nullptr) {
        LOG(ERROR) << "Invalid parameter. Output dir is NULL";
        return -103;
    }
    // No result is taken from this call: 0 follows unless it throws, and for the exported
    // functions PlenmorErrorGuard turns the exception into a status.
    korvilan::addAdditionalHaircuts(parameters, meshFile, outputDir);
    return 0;
}

namespace plenmor_2 {

int generateAdditionalHaircutsFromJson(const char* meshFile, const char* outputDir, const char* resourcesJson,
                                       PlenmorMeshFormat meshFormat, bool skipHaircutMeshes) {
    LOG(INFO) << "generateAdditionalHaircutsFromJson";
    return PlenmorErrorGuard("generateAdditionalHaircutsFromJson", [&] {
        if (resourcesJson == nullptr) {
            LOG(ERROR) << "Invalid parameter. Resources JSON with haircuts is NULL";
            return -101;
        }
        HeadPipelineParameters parameters{std::string()};
        // The avatar is examined before the JSON text is parsed, so a folder without a model
        // description gives -1 whatever the text holds.
        if (const int status = startRecord(meshFile, parameters)) return status;
        std::istringstream json(resourcesJson);
        parameters.initParams(&json);
        return refuseOrPlace(parameters, meshFile, outputDir, meshFormat, skipHaircutMeshes);
    });
}

int generateAdditionalHaircutsFromList(const char* meshFile, const char* outputDir, const char* const* haircuts,
                                       int haircutsCount, PlenmorMeshFormat meshFormat, bool skipHaircutMeshes) {
    LOG(INFO) << "generateAdditionalHaircutsFromList";
    return PlenmorErrorGuard("generateAdditionalHaircutsFromList", [&] {
        // A null list is refused even when haircutsCount is 0; an empty request needs a non-null
        // pointer.
        if (haircuts == nullptr) {
            LOG(ERROR) << "Invalid parameter. Haircuts list is NULL";
            return -101;
        }
        HeadPipelineParameters parameters{std::string()};
        if (const int status = startRecord(meshFile, parameters)) return status;
        // A negative count is taken as 0: with -3 no name is read, the record stays empty and the
        // request goes on like one for no haircuts.
        for (const std::string& name : plenmor::readNames(haircuts, std::max(haircutsCount, 0))) {
            // Must happen before refuseOrPlace, whose search for the generated haircut compares
            // whole names. Repeated names are kept as given.
            parameters.haircuts.push_back(korvilan::normalizeResourceName(name));
        }
        return refuseOrPlace(parameters, meshFile, outputDir, meshFormat, skipHaircutMeshes);
    });
}

}  // namespace plenmor_2
