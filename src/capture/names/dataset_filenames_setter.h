// The body of the start-up's dataset file-name hook (core/dataset_filenames.h).
#pragma once

// Sets the file-name masks of the cached capture dataset's field types; core's initFilenames()
// runs it once at start-up. Registered by the capture library itself. Idempotent.
void setDatasetFilenames();
