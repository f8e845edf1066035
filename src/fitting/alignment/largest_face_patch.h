// Keeping the largest edge-connected patch among flagged faces.
#pragma once

#include <cstddef>
#include <vector>

// Among the faces whose flag equals `examinedFlag`, keeps the largest edge-connected
// component (the lowest-numbered one on ties) and sets `newFlag` on the faces of every other
// component. Faces with other flags are untouched. One flag per face: another count fails the
// check "faces.size() == facesFlags.size()".
void markConnectedFaces(const std::vector<std::vector<size_t>>& faces, std::vector<unsigned char>& facesFlags,
                        unsigned char examinedFlag, unsigned char newFlag);
