// Names from requests and listings that become paths below a folder.
//
// Haircut, blendshape and watermark names arrive as "group/name" from parameter JSON and
// listings and as "group\\name" from the exported lists. Every name is brought into one
// canonical form here, so that comparisons (with "brolt/generated", say), map keys and
// folder names agree whichever form a caller used.
#pragma once

#include <string>

namespace korvilan {

// The canonical form of a name: its non-empty pieces between "/" and "\\", without "."
// pieces, joined by "/" (so no leading, trailing or doubled separator). The resource store
// maps both forms to the same stored file. A ".." piece fails a check: the name would leave
// the folder it is joined to. Read as a C string, as the resource store reads names.
std::string normalizeResourceName(const std::string& name);

}  // namespace korvilan

// `name` in canonical form when `folder` is empty, else pathJoin(folder, canonical name).
// The folder is kept as given and the result never leaves it; a ".." piece in `name` fails
// the check of normalizeResourceName.
std::string safePathJoin(const std::string& folder, const std::string& name);
