// Smoothing a mesh's offsets from a template that shares its faces.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// What regularizeMesh aligns first.
enum AlignType : int {
    ALIGN_MESH_TO_TEMPLATE = 0,  // the mesh is moved into the template's frame and stays there
    ALIGN_TEMPLATE_TO_MESH = 1,  // a posed and scaled copy of the template is the reference
    ALIGN_NONE = 2,              // (any other value too) the template itself is the reference
};

// Minimises, over the offsets u = V - R from the reference R, the sum of weight |uh - (Vh - Rh)|^2
// and of edge springs edgeWeight / max(template edge length, minEdgeLength)^2 |uh - uv|^2 over
// the template's neighbourhoods (weldDistance). A NaN weight leaves its vertex where it is, a
// negative one sets it to the reference; both then act as fixed neighbours. Unequal lengths
// fail "vertices.size() == templateVertices.size()" or "vertices.size() == verticesWeights.size()".
void regularizeMesh(const std::vector<cv::Point3_<float>>& templateVertices, std::vector<cv::Point3_<float>>& vertices,
                    const std::vector<float>& verticesWeights, const std::vector<std::vector<size_t>>& faces,
                    AlignType alignType, float edgeWeight, float weldDistance, float minEdgeLength);
