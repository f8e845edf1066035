// OpenCV's YAML and XML parsers recurse once per nesting level without a limit, so a small
// file of many "[" or "<a>" would overflow the stack: such files are refused before parsing.
#pragma once

#include <cstddef>
#include <string>

// Nesting beyond this is no file of ours; jsoncpp's default limit.
constexpr size_t kMaxStorageNesting = 1000;

// An upper bound of the levels a parser goes through in `text`: for XML the open elements, for
// YAML and JSON the open flow brackets plus a line's indentation and, outside flows, its "-"
// entries and keys.
size_t storageNestingBound(const std::string& text, bool xml);

// Where an XML tag whose text goes on at `at` ends: its '>', or a '<' that no tag may hold, found
// outside the quoted attribute values (one line at most), which may hold either; or the text's size.
size_t xmlTagEnd(const std::string& text, size_t at);
