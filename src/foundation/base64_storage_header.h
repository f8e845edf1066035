// OpenCV's storage parsers read base64 data element by element with the types its 24-byte
// header names; a header that names none makes them loop forever without reading on. Its
// writers start every such header with the types, so anything else is refused first.
#pragma once

#include <string>

// Whether `text` (XML when `xml`, else YAML or JSON) has base64 data whose header does not
// start with an element type, or a marker of base64 data not followed the way OpenCV writes it.
bool storageHasBase64WithoutElementType(const std::string& text, bool xml);
