// Names that a model file gives for its companion files (material libraries, textures) are
// data from outside: they are joined to the model's folder only when the result stays in it.
#pragma once

#include <string>

// True when `name` is a relative path whose components never climb above their start: not
// empty, not beginning with a separator, without a ".." component or a NUL byte. Both "/" and "\" count
// as separators, so "..\x.png" is refused too; sub-folders ("maps/skin.png") are accepted.
bool staysInModelFolder(const std::string& name);
