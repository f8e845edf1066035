#include "api/model_description_json.h"

#include "foundation/shared_lib_utils.h"
#include "plenmor_2/plenmor_2_json.h"

namespace plenmor {

plenmor_2::PlenmorColorRgb* readRgb(const Json::Value& description, const std::string& key) {
    const Json::Value& color = description[key];
    if (!color["blue"].isNumeric()) return nullptr;
    const unsigned blue = color["blue"].asUInt();
    const unsigned green = color["green"].asUInt();
    const unsigned red = color["red"].asUInt();
    return new plenmor_2::PlenmorColorRgb{static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                                          static_cast<uint8_t>(blue)};
}

}  // namespace plenmor

plenmor_2::PlenmorColorRgb* parseRgb(Json::Value& description, const std::string& key) {
    plenmor_2::PlenmorColorRgb* color = nullptr;
    PlenmorErrorGuard("parseRgb", [&] {
        color = plenmor::readRgb(description, key);
        return 0;
    });
    return color;
}

int strToRace(std::string& name) {
    if (name == "asian") return 1;
    if (name == "black") return 2;
    if (name == "white") return 3;
    return 0;
}
