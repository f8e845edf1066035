// Capture folders of the depth-camera scanning pipeline: names and masks, description files,
// print preparation, the encryption and pipeline-type rules, the importers and exporter, and
// the cached dataset.
#pragma once

#include "capture/dataset/cached_dataset.h"
#include "capture/description/capture_description.h"
#include "capture/description/printing_preparation.h"
#include "capture/description/single_value_files.h"
#include "capture/import/raw_capture_import.h"
#include "capture/import/tod_base_importer.h"
#include "capture/import/whole_capture.h"
#include "capture/names/capture_filenames.h"
#include "capture/rules/check_encryption.h"
#include "capture/rules/determine_pipeline_type.h"
