// The exported helpers that read an avatar's model description as a jsoncpp value. Kept apart
// from plenmor_2.h so that hosts without jsoncpp need not see its headers.
#pragma once

#include "plenmor_2/plenmor_2.h"

#include <json/value.h>

#include <string>

// A new colour (owned by the caller) from the object under `key`, or null when its "blue" is
// not a number. "blue", "green" and "red" are read as unsigned integers (a missing member is
// 0, a real is cut toward zero) and their low 8 bits kept. A component jsoncpp cannot read as
// unsigned (a text, a negative number) gives null, logged, with the last-error text set.
PLENMOR_EXPORT plenmor_2::PlenmorColorRgb* parseRgb(Json::Value& description, const std::string& key);

// "asian" 1, "black" 2, "white" 3, any other text 0 (exact, case-sensitive).
PLENMOR_EXPORT int strToRace(std::string& name);
