#include "capture/names/dataset_filenames_setter.h"

void setDatasetFilenames() {
    // The cached dataset's field types assign their masks here, from the names of
    // capture_filenames.h; until they exist there is nothing to set.
}
