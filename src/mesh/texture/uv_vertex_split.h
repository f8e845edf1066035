// Splitting of vertices on texture seams, so that every vertex carries one texture coordinate
// (for formats that store coordinates per vertex). Corners keep their coordinates; a vertex
// whose corners hold k distinct coordinates (exact comparison) gains k - 1 copies, appended
// after all former vertices, grouped by source vertex in increasing order. The corners with a
// vertex's first coordinate keep its index. Failed checks are raised before anything changes.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// `uvMapping`: one list per face with a coordinate per corner ("faces.size() ==
// uvMapping.size()"; shorter lists and corner indices past the vertices fail checks too).
// `verticesArray` (null: none): per-vertex arrays split in step, each one entry per vertex.
// `newToOldIndices` (null: not wanted) is overwritten with the source index of every vertex.
void splitVerticesByUvMapping(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                              const std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                              std::vector<std::vector<cv::Point3_<float>>>* verticesArray = nullptr,
                              std::vector<size_t>* newToOldIndices = nullptr);

// Flat form: x, y, z per vertex; triangles only ("faces[i].size() == 3"); six floats (u, v per
// corner) per face, compared as float pairs; extra arrays of the vertex array's length. Returns
// per former vertex its indices after the split, its own first, then its copies in order.
std::vector<std::vector<size_t>> splitVerticesByUvMapping(std::vector<float>& vertices,
                                                          std::vector<std::vector<size_t>>& faces,
                                                          const std::vector<float>& uvMapping,
                                                          std::vector<std::vector<float>>* verticesArray = nullptr);
