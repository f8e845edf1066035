// Which reconstruction pipeline a capture needs, from its scanning type and volume size.
#pragma once

#include "core/enumerations.h"
#include "plenmor_2/export.h"

#include <string>

// Unknown, object and environment scans keep their own pipeline; face and full-body scans get
// the full-body pipeline when a side of folder/volume_size.yml exceeds 1.5, else the face
// pipeline. Logs "scanning type: " and "pipeline type: " at INFO. The client description's
// reader fails its checks for a file that does not open or parse.
PLENMOR_EXPORT PipelineType determinePipelineType(const std::string& folder);
