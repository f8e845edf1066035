// A stored linear shape basis (mean and components at sample vertices of a template) fitted
// to a mesh of the template's topology with non-negative coefficients and a similarity pose.
//
// Decomposition data: a text line with the component count N, one with the sample count M,
// N lines of component names, then binary little-endian M int32 sample indices, M x 3 float32
// of the mean and N x M x 3 float32 of the components.
#pragma once

#include <json/value.h>
#include <opencv2/core.hpp>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Alternates `iterations` times: the similarity carrying the target samples onto the current
// shape, and the coefficients of (G + regularisation I) c = g, a component whose coefficient
// comes out negative being dropped for good. Then `fullVertices` becomes the template moved
// by transferTransform from its samples to the shape posed onto the target. `result` gets one
// member per component name, "scale", "rigidPoseRvecX/Y/Z" and "rigidPoseTvecX/Y/Z". Checks:
// "templateFullVertices.size() == fullVertices.size()"; a negative count, more components
// than sample coordinates (3M), a sample index outside the template and data that ends early
// fail checks before anything is written; a singular system fails
// "cv::solve(G, g, x, cv::DECOMP_LU)".
void applyDecomposition(std::istream& stream, const std::vector<cv::Point3_<float>>& templateFullVertices,
                        std::vector<cv::Point3_<float>>& fullVertices,
                        const std::vector<std::vector<size_t>>& templateFaces, Json::Value& result,
                        size_t iterations, double regularization);
// The same over the file at `path`; one that cannot be opened fails
// "dataStream.is_open() " followed by the path.
void applyDecomposition(const std::string& path, const std::vector<cv::Point3_<float>>& templateFullVertices,
                        std::vector<cv::Point3_<float>>& fullVertices,
                        const std::vector<std::vector<size_t>>& templateFaces, Json::Value& result,
                        size_t iterations, double regularization);
