// Per-subtype resource listings: which haircuts and blendshape sets a pipeline subtype
// offers, and its defaults. Offered to the host; nothing in the library calls them.
//
// A listing is a JSON object in which a subtype name such as "head/mobile" is a path
// ("head", then "mobile"). The subtype object holds "haircuts" and "blendshapes", each an
// object of groups (arrays of names, or objects of further groups) beside "default".
#pragma once

#include "plenmor_2/export.h"

#include <json/json.h>

#include <istream>
#include <string>
#include <vector>

// Replaces `value` by its member under each "/"-separated piece of `subtype` in turn
// (empty pieces skipped) and returns it. Missing members are created as nulls, so an
// unknown subtype gives null. A piece met at a value that is neither an object nor null
// gives null through PlenmorErrorGuard (logged, last-error text set); `value` is then left
// at the last value reached.
PLENMOR_EXPORT Json::Value getResourcesJsonFirPipelineSubtype(Json::Value& value, const std::string& subtype);

// Appends, to each list that is given, every grouped name of the subtype's "haircuts"
// (respectively "blendshapes") except the "default" group, as "group/name" in member order
// (loadLists). True on success; a listing that does not parse logs "Unable to parse
// resources json!" and "error: ...", leaves the lists as they are and gives false. An
// unknown subtype or a missing member appends nothing and is no failure. jsoncpp's errors
// and names with a ".." piece end in PlenmorErrorGuard: false, the lists as they were.
PLENMOR_EXPORT bool getResourcesForPipelineSubtype(std::istream& listing, const std::string& subtype,
                                                   std::vector<std::string>* haircuts,
                                                   std::vector<std::string>* blendshapes);
// The same for the names under "default" (a plain array gives the names unprefixed).
PLENMOR_EXPORT bool getDefaultResourcesForPipelineSubtype(std::istream& listing, const std::string& subtype,
                                                          std::vector<std::string>* haircuts,
                                                          std::vector<std::string>* blendshapes);
