/*
 * Brings names into one separator form and joins them below a folder, refusing any that would
 * climb out of it.
 */
#include "foundation/safe_path.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"

namespace korvilan {

std::string normalizeResourceName(const std::string& name) {
    std::string canonical;
    for (const std::string& piece : splitString(name, "/\\")) {
        CHECK(piece != "..") << "name leaves its folder: " << name;
        if (piece == ".") continue;
        // The separator goes in only between kept pieces, so "./a\\b/" becomes "a/b" and "."
        // becomes an empty name.
        if (!canonical.empty()) canonical += '/';
        canonical += piece;
    }
    return canonical;
}

}  // namespace korvilan

std::string safePathJoin(const std::string& folder, const std::string& name) {
    const std::string canonical = korvilan::normalizeResourceName(name);
    return folder.empty() ? canonical : pathJoin(folder, canonical);
}
