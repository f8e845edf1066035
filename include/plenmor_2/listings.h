// What a pipeline subtype offers (its parameter listing in the resource folder) and what an
// avatar folder holds. None of these functions lets an exception reach the host.
//
//   unsigned count = 0;
//   char** names = plenmor_2::getAvailableHaircutsList(plenmor_2::PIPELINE_SUBTYPE_HEAD, count);
//   for (unsigned i = 0; i < count; ++i) use(names[i]);  // "group\\name"; owned by the library
//
//   plenmor_2::PlenmorResourcesList haircuts = plenmor_2::getAvatarHaircutsList("/data/avatar");
#pragma once

#include "plenmor_2/plenmor_2.h"

namespace plenmor_2 {

// Copies the subtype's whole listing text (without a NUL) into `buffer`, after zeroing its
// first `bufferSize` bytes. 0 when it fits (also for a subtype without a listing, which
// leaves the buffer zeroed); 1 when it is longer than `bufferSize`, or `bufferSize` is
// negative: nothing is copied. -1 for a null buffer with a positive size; -2, -3, -42 for
// failures inside the library (last-error text set).
PLENMOR_EXPORT int getParametersJson(PlenmorPipelineSubtype subtype, char* buffer, int bufferSize);

// Every grouped name of the listing's "haircuts" ("blendshapes"), as "group/name;" entries in
// byte order of the groups; never null, `length` the text's length. Texts and arrays below
// stay valid until the library is unloaded; after initPlenmor or releasePlenmor they are read
// again from the folder installed then.
PLENMOR_EXPORT const char* getAvailableHaircuts(PlenmorPipelineSubtype subtype, unsigned& length);
PLENMOR_EXPORT const char* getAvailableBlendshapes(PlenmorPipelineSubtype subtype, unsigned& length);

// The haircuts of the groups "brolt" then "zanth" (the blendshape sets of "brolt") as
// "group\\name"; null with `count` 0 when there are none. The host must not free them.
PLENMOR_EXPORT char** getAvailableHaircutsList(PlenmorPipelineSubtype subtype, unsigned& count);
PLENMOR_EXPORT char** getAvailableBlendshapesList(PlenmorPipelineSubtype subtype, unsigned& count);

// The haircuts (blendshape sets) listed in the folder's "haircuts.json" ("blendshapes.json"):
// name and stored path of each member whose value is a text, in byte order of the names.
// Problems are logged and give an empty list.
PLENMOR_EXPORT PlenmorResourcesList getAvatarHaircutsList(const char* avatarDir);
PLENMOR_EXPORT PlenmorResourcesList getAvatarBlendshapesList(const char* avatarDir);

// The ".jpg" and ".png" files (suffix in any case) directly in the folder whose base names
// are additional textures of the subtype: base name and file name, in byte order.
PLENMOR_EXPORT PlenmorResourcesList getAvatarAdditionalTextures(const char* avatarDir, PlenmorPipelineSubtype subtype);

}  // namespace plenmor_2
