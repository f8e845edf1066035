// CHECK whose message shows the condition after macro expansion, so a type test reads
// "texture.type() == (((0) & ((1 << 3) - 1)) + (((4)-1) << 3))" whatever OpenCV built it.
#pragma once

#include "foundation/check.h"

#define CHECK_EXPANDED(condition) CHECK(condition)
#define CHECK_EQ_EXPANDED(val1, val2) CHECK_EQ(val1, val2)
