/*
 * Keeps one registered function pointer; initFilenames loads it once, so check and call agree.
 */
#include "core/dataset_filenames.h"

#include <atomic>

namespace {
std::atomic<DatasetFilenamesSetter> g_setter{nullptr};
}

void initFilenames() {
    if (DatasetFilenamesSetter setter = g_setter.load()) setter();
}

void registerDatasetFilenamesSetter(DatasetFilenamesSetter setter) { g_setter.store(setter); }
