// Textured head meshes from cylinder-with-hat geometry images: one vertex per pixel on rays
// of a vertical cylinder topped by a hemisphere, a grid with a wrap-around seam and a pole,
// a smoothed top cap, optionally a bottom cap and screened Poisson reconstruction, then
// weighted simplification, cylindrical texture coordinates and the padded texture.
#pragma once

#include "core/mesh/mesh.h"
#include "core/params/head_pipeline_parameters.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// The angle in (-2 pi, 0] of `column` of an n-column part: the outer n*190/512 columns on
// each side span n*209/512 angle units each, the middle ones the rest (finer). 0 at column 0.
float getParameterizationAngle(float column, int n);

// Per-vertex weights: with t = min(d^2 / radius^2, 1), d the distance from `centre`,
// t * farWeight + (1 - t) * centreWeight. `weights` gets one per vertex.
void fillSimplificationWeights(const korvilan::Mesh& mesh, std::vector<float>& weights, const cv::Point3f& centre,
                               float centreWeight, float farWeight, float radius);

// Replaces the mesh's vertices, faces, texture coordinates (pixels) and texture by the mesh of
// `geometry` (CV_32FC1, hat rows then cylinder rows, capColumns = sideColumns = its columns,
// capRows + sideRows = its rows) textured by `texture` (3 channels for the head, 4 for a
// haircut). `watertight` caps the bottom ring and rebuilds the surface by Poisson
// reconstruction; more than `facesCount` faces are simplified to it (SIZE_MAX: never), finer
// around the vertex of faceCenterPixel. `bandPoint` (null: not wanted) gets a texture position
// in the middle of the padded texture's one-colour band, `textureRect` (null: not wanted) the
// texture's place in the padded texture. An empty texture, parameters that do not fit the image,
// a simplification centre outside the grid, a non-finite geometry value and a failed bottom cap
// ("Check failed: status ") are failed checks; all but the last are raised before the mesh changes.
void reconstructMesh(const cv::Mat& texture, const cv::Mat& geometry, korvilan::Mesh& mesh, cv::Point2d* bandPoint,
                     cv::Rect* textureRect, const CylinderPipelineParameters& parameters, bool fillPadWithMedian,
                     bool padToAtlas, bool watertight, size_t facesCount);
