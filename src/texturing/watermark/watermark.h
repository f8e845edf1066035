// A logo with alpha stamped at a random allowed place of a texture. The place is drawn from a
// placement mask; on the configured test machines, or with a given seed, it is reproducible.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <set>
#include <string>

// Stamps pathJoin(folder, "logo.png") (8-bit BGRA) onto `image` (8-bit BGR) in place, centred
// at s * (a random non-zero pixel of pathJoin(folder, "mask.png")), s = image rows / mask rows,
// and pushed inside the image at its edges. `seed` (null: drawn from std::random_device, 0 on
// a test machine) seeds the draw. A missing or undecodable resource, a mask with no non-zero pixel, a logo
// larger than the image or another image or logo layout fails a check.
void addWatermark(cv::Mat& image, const std::string& folder, const uint32_t* seed = nullptr);

// True when korvilan::getMachineName() is one of testMachineNames().
bool isTestMachine();
// The machine names that place watermarks reproducibly; none unless set.
std::set<std::string> testMachineNames();
void setTestMachineNames(std::set<std::string> names);
