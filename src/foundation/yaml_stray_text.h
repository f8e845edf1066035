// OpenCV's YAML parser skips three characters after its top-level collection and then waits
// for "---"; a "-" there that starts no "---" makes it loop forever. No storage of ours has
// anything but a document marker after the top-level collection, so such text is refused first.
#pragma once

#include <string>

// Whether `text` has content after its top-level collection (a block collection ends at a line
// indented less than its first key, a flow one at its closing bracket) other than "---" or "...".
bool yamlHasStrayTextAfterTopLevel(const std::string& text);
