#include "pipeline/animated_face/seam_rewelding.h"

#include "fitting/alignment/exact_point_match.h"
#include "foundation/check.h"

namespace korvilan {

void reweldSeamVertices(const std::vector<cv::Point3_<float>>& initialTemplateVertices,
                        std::vector<cv::Point3_<float>>& vertices) {
    CHECK(initialTemplateVertices.size() == vertices.size());
    // The first template vertex equal to each one: itself unless it is a later seam copy.
    const std::vector<size_t> first =
        fitting_detail::matchEqualPoints(initialTemplateVertices, initialTemplateVertices);
    for (size_t j = 0; j < vertices.size(); ++j) {
        if (first[j] != fitting_detail::kNoMatch && first[j] < j) vertices[j] = vertices[first[j]];
    }
}

}  // namespace korvilan
