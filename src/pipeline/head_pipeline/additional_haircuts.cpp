#include "pipeline/head_pipeline/additional_haircuts.h"

#include "avatar/haircuts/haircut_transfer.h"
#include "core/json_files.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"

#include <fstream>
#include <stdexcept>

namespace korvilan {

void placeHaircutsAndMergeList(const std::string& outputFolder, const std::function<void()>& place) {
    // An empty folder joins to "/haircuts.json": the list would be read and written in the root.
    CHECK(!outputFolder.empty()) << "no output folder for the haircuts";
    const std::string listPath = pathJoin(outputFolder, resourceNames::haircutsList);
    // Read and judged before anything is placed: the placement replaces the file, so a list
    // found broken only afterwards would already be lost.
    Json::Value merged = plenmor::readJsonFile(listPath);
    if (!merged.isNull() && !merged.isObject()) {
        throw std::runtime_error(listPath + " is no haircut list: its top level is not an object");
    }
    place();
    const Json::Value placed = plenmor::readJsonFile(listPath);
    Json::add(merged, placed);
    if (!plenmor::writeJsonFile(listPath, merged) && merged != placed) {
        throw std::runtime_error("the haircuts are placed, but their merged list cannot be written: " + listPath +
                                 " lists only this call's haircuts");
    }
}

namespace {

// The transfer rewrites the list in place after writing the haircut files, and only logs when
// it cannot; the merge then replaces it beside. Both are tried before a haircut file is written,
// or haircuts would be placed and never listed (or the old entries lost).
void requireWritableList(const std::string& outputFolder) {
    if (!doesDirectoryExist(outputFolder)) return;  // the transfer makes it
    const std::string listPath = pathJoin(outputFolder, resourceNames::haircutsList);
    if (doesFileExist(listPath) && !std::ofstream(listPath, std::ios::out | std::ios::app).is_open()) {
        throw std::runtime_error("the haircut list " + listPath + " cannot be written: nothing is placed");
    }
    if (!FileReplacement(listPath).good()) {
        throw std::runtime_error("no haircut list can be written in " + outputFolder + ": nothing is placed");
    }
}

}  // namespace

void addAdditionalHaircuts(const HeadPipelineParameters& parameters, const std::string& meshFile,
                           const std::string& outputFolder) {
    placeHaircutsAndMergeList(outputFolder, [&] {
        if (!parameters.haircuts.empty()) requireWritableList(outputFolder);
        addHaircutsToAvatar(parameters, meshFile, outputFolder);
    });
}

}  // namespace korvilan
