// File-name masks of the capture-dataset field types. The capture subsystem, which sits
// above this layer, registers the function that sets them; start-up runs it through
// initFilenames() without knowing the capture types.
#pragma once

// Sets every field type's file-name mask; idempotent. Does nothing until the capture
// subsystem has registered its setter.
void initFilenames();

using DatasetFilenamesSetter = void (*)();
// Registers the setter initFilenames() runs; null removes it.
void registerDatasetFilenamesSetter(DatasetFilenamesSetter setter);
