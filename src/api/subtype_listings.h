// The listing functions of the interface that hosts do not call: the whole listing text of a
// subtype, its "group/name;" texts and the cached additional-texture names.
#pragma once

#include "plenmor_2/plenmor_2.h"

#include <string>

// The whole listing of subtype 0 ("resources_all_head_mobile.json") or 1
// ("resources_all_bust_mobile.json") from the installed store. Empty, with an error line, for
// any other subtype ("Unsupported pipeline: ") and for an unreadable resource ("Unable to get
// resource file: "). A resource that is good yet fails to give its content raises.
std::string getAvailableParametersFileContent(plenmor_2::PlenmorPipelineSubtype subtype);

// "group/name;" entries of every group under `key` of the subtype's listing (see
// plenmor::listingEntriesText); raises as getAvailableParametersFileContent does.
std::string getParametersListFromConfig(plenmor_2::PlenmorPipelineSubtype subtype, std::string key);

// The additional textures of the groups "brolt" then "zanth", names alone, cached as the
// exported name lists are; null with `count` 0 when there are none.
char** getAdditionalTexturesList(plenmor_2::PlenmorPipelineSubtype subtype, unsigned& count);
