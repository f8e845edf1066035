// The list files of an avatar folder as the interface reads them.
#pragma once

#include "plenmor_2/plenmor_2.h"

// The resources of the list file at `jsonPath` (null: no file): one (key, text) per member of
// its top-level object whose value is a text, in byte order of the keys, `path` as stored.
// Members of another kind are left out. A file that is missing, cannot be read (opened for
// reading only; a folder or FIFO is not read), does not parse, holds null or an empty object or
// array, or holds no object gives an empty list with an information line. Never throws.
plenmor_2::PlenmorResourcesList getAvatarResourcesList(const char* jsonPath);
