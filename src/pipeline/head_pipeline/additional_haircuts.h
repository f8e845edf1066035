// Further haircuts for an avatar made earlier, its haircut list "haircuts.json" merged so that
// the haircuts it listed before stay listed beside the new ones.
#pragma once

#include "core/params/head_pipeline_parameters.h"

#include <functional>
#include <string>

namespace korvilan {

// Runs `place`, which may replace outputFolder/"haircuts.json" with a list of only the
// haircuts it made, and then writes the list back holding the members it had before with
// those of `place`'s list over them (a haircut in both keeps the new file name). The old list
// is read before `place` runs: one that is not a regular file, does not parse or is not a JSON
// object (or null) raises std::runtime_error and nothing runs or changes. A missing list
// counts as empty. When the merged list cannot be written and the file on disk then differs
// from it (old entries lost), std::runtime_error names the path; a list that needed no change
// is only logged.
void placeHaircutsAndMergeList(const std::string& outputFolder, const std::function<void()>& place);

// placeHaircutsAndMergeList around addHaircutsToAvatar(parameters, meshFile, outputFolder):
// the request's haircuts carried from the subtype's template onto the avatar mesh.
void addAdditionalHaircuts(const HeadPipelineParameters& parameters, const std::string& meshFile,
                           const std::string& outputFolder);

}  // namespace korvilan
