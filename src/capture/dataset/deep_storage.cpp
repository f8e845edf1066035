/*
 * Scans a YAML or XML file's text before any parser sees it and raises when the nesting bound
 * exceeds the limit; a bound equal to the limit passes, and so do other extensions.
 */
#include "capture/dataset/deep_storage.h"

#include "capture/dataset/field.h"
#include "capture/dataset/regular_file.h"
#include "foundation/storage_nesting.h"
#include "foundation/string_utils.h"

void refuseDeepStorage(const std::string& fileName) {
    const bool xml = korvilan::endsWith(fileName, ".xml");
    if (!xml && !korvilan::endsWith(fileName, ".yml") && !korvilan::endsWith(fileName, ".yaml")) return;
    std::string text;
    if (!readRegularFile(fileName, text)) return;  // the reader reports it
    if (storageNestingBound(text, xml) > kMaxStorageNesting) {
        throw FieldReadError(fileName, "nested deeper than " + std::to_string(kMaxStorageNesting) + " levels");
    }
}
