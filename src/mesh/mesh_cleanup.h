// Clean-up of meshes held as plain arrays: unreferenced vertices, small, duplicated and
// degenerate faces, coinciding vertices. Surviving vertices and faces keep their relative order.
// A face index at or past the vertex count is a failed check, raised before anything changes.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// True when two cyclically consecutive corners hold the same index (a one-corner face is
// degenerate, an empty one is not).
bool isFaceDegenerated(const std::vector<size_t>& face);

// Drops the vertices no face uses and renumbers the faces. `verticesWeights` (null: none)
// must hold one weight per vertex (failed check otherwise, nothing changed) and is compacted
// alongside. `newToOldIndices` (null: not wanted) receives, per surviving vertex, its former index.
void removeUnreferencedVertices(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                                std::vector<float>* verticesWeights = nullptr,
                                std::vector<size_t>* newToOldIndices = nullptr);

// Collapses every face whose sides are all at most `threshold` long into a new vertex at its
// centroid, drops faces that become degenerate, then drops unreferenced vertices.
void removeSmallFaces(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                      float threshold);

// Redirects every corner whose vertex equals (exact float equality per coordinate) an earlier
// vertex to the first such vertex. The vertex list is not changed; drop the now unreferenced
// copies with removeUnreferencedVertices. O(n log n).
void mergeCloseVertices(const std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces);

// Removes every face that has a duplicate (same vertex set on every side, any orientation);
// no copy survives. `uvMapping` (null: none; else one entry per face) is kept in step.
void removeDublicatedFaces(std::vector<std::vector<size_t>>& faces,
                           std::vector<std::vector<cv::Point_<double>>>* uvMapping = nullptr);
