// The model information of an avatar: what its description says about the person and the
// colours it was built with.
#include "api/model_description_json.h"
#include "api/plenmor_vars.h"
#include "core/params/resource_names.h"
#include "foundation/file_system.h"
#include "foundation/last_error.h"
#include "foundation/shared_lib_utils.h"
#include "plenmor_2/plenmor_2.h"
#include "plenmor_2/plenmor_2_json.h"

#include <json/reader.h>

#include <fstream>
#include <memory>

namespace {

// -1 with the last-error text, unlogged, as the interface's own refusals of this entry are.
int refuse(const char* text) {
    setLibraryError(text);
    return -1;
}

// Replaces the colour `slot` holds by the one of description[key], when there is one.
void replaceColor(plenmor_2::PlenmorColorRgb*& slot, const Json::Value& description, const char* key) {
    plenmor_2::PlenmorColorRgb* color = plenmor::readRgb(description, key);
    if (color == nullptr) return;
    delete slot;
    slot = color;
}

}  // namespace

namespace plenmor_2 {

int getAvatarModelInfo(const char* avatarDir, PlenmorModelInfoEntry& entry) {
    return PlenmorErrorGuard("getAvatarModelInfo", [&] {
        Json::Value description;
        if (avatarDir == nullptr) {
            description = plenmor::PlenmorVars::instance().modelInfo;
        } else {
            const std::string path = pathJoin(avatarDir, resourceNames::modelJson);
            if (!doesFileExist(path)) return refuse("Model info file is not found!");
            // Reading only: an avatar in a read-only folder has readable model information.
            // Only a regular file: a FIFO would block until some writer came.
            std::ifstream file;
            if (isRegularFile(path)) file.open(path, std::ios::binary);
            if (!file.is_open()) return refuse("Unable to open model info file");
            Json::CharReaderBuilder builder;
            builder["collectComments"] = true;
            std::string errors;
            if (!Json::parseFromStream(builder, file, &description, &errors)) {
                return refuse("Unable to parse model info file");
            }
        }
        if (description.empty()) return refuse("Model info empty");

        // Read through a const view: a lookup must not add members, and a top level that is
        // no object raises jsoncpp's conversion error (answered with -2).
        const Json::Value& d = description;
        if (d["age_confidence"].isNumeric()) entry.ageConfidence = d["age_confidence"].asFloat();
        if (d["gender_confidence"].isNumeric()) entry.genderConfidence = d["gender_confidence"].asFloat();
        replaceColor(entry.eyeIrisColor, d, "eye_iris_color");
        replaceColor(entry.eyeScleraColor, d, "eye_sclera_color");
        replaceColor(entry.skinColor, d, "skin_color");
        replaceColor(entry.hairColor, d, "hair_color");
        const std::string gender = d["gender"].asString();
        if (gender == "male") entry.gender = 1;
        if (gender == "female") entry.gender = 2;
        const std::string age = d["age"].asString();
        if (age == "not_child") entry.age = 1;
        if (age == "child") entry.age = 2;
        if (d["race"].isString()) {
            auto* fresh = new PlenmorRaceInfo{0, 0.0f, 0.0f, 0.0f};
            delete entry.race;
            entry.race = fresh;
            std::string race = d["race"].asString();
            entry.race->raceCode = strToRace(race);
            const Json::Value& confidences = d["race_confidences"];
            entry.race->asianConfidence = confidences["asian"].asFloat();
            entry.race->blackConfidence = confidences["black"].asFloat();
            entry.race->whiteConfidence = confidences["white"].asFloat();
        }
        return 0;
    });
}

}  // namespace plenmor_2
