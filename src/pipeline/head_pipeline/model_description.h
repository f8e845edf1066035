// The avatar's description, "model.json": the pipeline, its subtype and, per model-information
// switch, the classifier results and the run's colours.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_run.h"

#include <json/json.h>

#include <string>

namespace korvilan {

// {"pipeline": "head_2.0", "pipeline_subtype": <name>} and, each only when its switch is set:
// gender, race and age (classifiers on the photo and its landmarks), "hair_color" (the
// estimate, or the brows' colour), "eye_iris_color", "eye_sclera_color" and "skin_color".
// A subtype without a name fails a check.
Json::Value describeModel(const HeadPipelineRun& run);

// Writes `value` with the styled writer, replacing the file. A file that cannot be opened or
// written fails a check with `message` followed by the path: an avatar folder without its
// descriptions is not one the readers can use.
void writeJsonFile(const std::string& path, const Json::Value& value, const char* message);

}  // namespace korvilan
