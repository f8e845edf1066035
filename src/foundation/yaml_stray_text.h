// OpenCV's YAML parser skips three characters after a document's top-level collection and then
// waits for "---"; a "-" there that starts no "---" makes it loop forever. No storage of ours has
// anything but document markers after the top-level collection, so such text is refused first.
#pragma once

#include <string>

// Whether `text` has content after a document's top-level collection (a block collection ends at
// a line indented less than its first key or at "..." as indented as it, a flow one at its
// closing bracket) other than "---" or "..." and the documents they start. A YAML text OpenCV
// would refuse anyway may count as such; a JSON one is only checked after its closing bracket.
bool yamlHasStrayTextAfterTopLevel(const std::string& text);
