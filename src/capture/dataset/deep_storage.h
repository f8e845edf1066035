// Field reads refuse storages nested deeper than OpenCV's recursive parsers survive, naming
// the field's file.
#pragma once

#include <string>

// For a file named ".yml", ".yaml" or ".xml" (case as written) that exists: raises
// FieldReadError ("nested deeper than 1000 levels") when its nesting bound passes
// kMaxStorageNesting.
void refuseDeepStorage(const std::string& fileName);
