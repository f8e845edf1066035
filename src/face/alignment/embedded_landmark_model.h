// The compact 68-landmark model built into the library: Debian's trained model (libdlib-data)
// converted at build time by tools/shape_model. A build made without that package holds an
// empty block, and FaceAligner() then throws.
#pragma once

#include "plenmor_2/export.h"

// The model's bytes, with their count in `size`; never null, also when the block is empty.
PLENMOR_EXPORT const unsigned char* get_file_shape_predictor_68_face_landmarks_dat(unsigned int& size);
