/*
 * Turns a finished run into its JSON description and puts JSON values on disk. describeModel
 * estimates no colours itself: it copies those already stored in the run, so the colour steps must
 * come first, whereas the enabled classifiers are executed during the call. writeJsonFile knows
 * nothing of the description and takes any value.
 */
#include "pipeline/head_pipeline/model_description.h"

#include "core/params/pipeline_subtypes.h"
#include "face/classifiers/age_classifier_cnn.h"
#include "face/classifiers/gender_classifier_cnn.h"
#include "face/classifiers/race_classifier_cnn.h"
#include "foundation/check.h"
#include "texturing/colours/colour_estimation.h"

#include <fstream>

namespace korvilan {

Json::Value describeModel(const HeadPipelineRun& run) {
    const HeadPipelineParameters& p = run.parameters;
    const auto subtype = static_cast<unsigned>(p.pipelineSubtype);
    // The cast to unsigned turns a negative subtype into a huge number, so this one comparison
    // covers both ends before the value indexes the name array.
    CHECK_LT(subtype, static_cast<unsigned>(kHeadPipelineSubtypeCount));
    Json::Value description(Json::objectValue);
    description["pipeline"] = "head_2.0";
    description["pipeline_subtype"] = headPipelineSubtypeNames[subtype];
    if (p.modelInfoGender) classifyGender(run.photo, run.landmarks, description);
    if (p.modelInfoRace) classifyRace(run.photo, run.landmarks, description);
    if (p.modelInfoAge) classifyAge(run.photo, run.landmarks, description);
    if (p.modelInfoHairColor) saveColor8UC3(description["hair_color"], run.hairColor);
    if (p.modelInfoEyeIrisColor) saveColor8UC3(description["eye_iris_color"], run.irisColor);
    if (p.modelInfoEyeScleraColor) saveColor8UC3(description["eye_sclera_color"], run.scleraColor);
    if (p.modelInfoSkinColor) saveColor8UC3(description["skin_color"], run.skinColor);
    return description;
}

void writeJsonFile(const std::string& path, const Json::Value& value, const char* message) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    CHECK(out.is_open()) << message << path;
    out << Json::StyledWriter().write(value);
    // Closing flushes what is still buffered, so the check after it also catches a write that
    // fails only at the flush, for example on a full disk.
    out.close();
    CHECK(!out.fail()) << message << path;
}

}  // namespace korvilan
