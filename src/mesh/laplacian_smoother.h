// Uniform Laplacian smoothing of meshes held as plain arrays.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Moves every vertex, `iterations` times, to the mean of its neighbours' previous positions
// (Jacobi update; neighbours = the other vertices sharing a face with it, never itself, also
// where a face repeats a corner). With `fixBorder`, ends of vertex pairs held by exactly one
// face stay put; vertices without neighbours never move.
// Vertex count and order are unchanged. Polls the cancel flag at its start and at its end
// (the smoothing is then complete). Face indices past the vertices are a failed check.
void LaplacianSmooth(std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                     size_t iterations, bool fixBorder);

// Appends to each vertex's list the distinct other vertices that share a face with it, in
// increasing order. `neighborhoods` must already hold one list per vertex; it is neither resized nor cleared.
void computeVerticesNeighborhoods(const std::vector<std::vector<size_t>>& faces,
                                  std::vector<std::vector<size_t>>& neighborhoods);
