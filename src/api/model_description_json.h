// Reading an avatar's model description: colours and race names.
#pragma once

#include "plenmor_2/plenmor_2.h"

#include <json/value.h>

#include <string>

namespace plenmor {

// The reading behind the exported parseRgb: a new colour from description[key] or null when
// its "blue" is not a number; a value jsoncpp cannot read as unsigned raises its exception
// (Json::LogicError), which a guarded entry point answers with -2.
plenmor_2::PlenmorColorRgb* readRgb(const Json::Value& description, const std::string& key);

}  // namespace plenmor
