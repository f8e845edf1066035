// Seam vertices of a template (copies of one position, split for texture or part seams) put
// back together after a deformation that may have moved the copies apart.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// Every vertex whose template position equals (x, y and z compared with ==) that of a
// lower-indexed vertex takes the position of the lowest-indexed one of its group, as the
// loop over all pairs i < j does; a template position with a NaN matches nothing. One hash
// pass: linear in the vertex count. Lengths differing fail
// "initialTemplateVertices.size() == vertices.size()".
void reweldSeamVertices(const std::vector<cv::Point3_<float>>& initialTemplateVertices,
                        std::vector<cv::Point3_<float>>& vertices);

}  // namespace korvilan
