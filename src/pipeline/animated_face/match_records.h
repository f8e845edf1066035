// Ties between the avatar template mesh and the small NICP template fitted to the face: match
// records ("matches.bin" of a template folder) and the avatar's contour lines.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// A mesh vertex that follows a point of an NICP template triangle with corners a, b, c:
// a + baryU (b - a) + baryV (c - a). 16 bytes in memory and in the file.
struct MatchInfo {
    int32_t vertexIndex;        // avatar template mesh vertex
    int32_t templateFaceIndex;  // NICP template face
    float baryU;                // weight of the second corner
    float baryV;                // weight of the third corner
};
static_assert(sizeof(MatchInfo) == 16, "MatchInfo is stored as it lies in memory");

// "matches.bin": a signed 32-bit count n, then n records field by field, machine byte order;
// 4 + 16 n bytes, no header. A file that does not open leaves nothing written, silently.
void saveMatchesInfo(const std::string& path, const std::vector<MatchInfo>& records);
// Reads the file at `path` as the stream form; one that does not open fails a check.
void loadMatchesInfo(const std::string& path, std::vector<MatchInfo>& records);
// Reads the rest of the stream, which must be exactly 4 + 16 n bytes for a count n >= 0
// (else a failed check, before anything is sized, and `records` is left as it was); on
// success `records` holds the n records.
void loadMatchesInfo(std::istream& stream, std::vector<MatchInfo>& records);

// Fails a check naming the first record whose vertex index is not below `meshVertexCount`
// or whose face index is not below `templateFaceCount` (negative ones included).
void checkMatchesInfo(const std::vector<MatchInfo>& records, size_t meshVertexCount, size_t templateFaceCount);

// The 11 feature lines of the animated-face NICP template, 7 vertex indices each, the ends
// first and last. Replaces the content of `contours`.
void initializeAvatarContours(std::vector<std::vector<size_t>>& contours);

// Re-places the inner vertices of each contour in `transformedVertices` so that their
// relative arc-length positions equal those in `templateVertices` (refindAlongContour); the
// ends stay. Lists of unequal length or too short for the contour indices fail a check.
void refindAlongContoursForAvatar(const std::vector<cv::Point3_<float>>& templateVertices,
                                  std::vector<cv::Point3_<float>>& transformedVertices);
