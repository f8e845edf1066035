// The parallel body that fills a mesh's texture coordinates from its patches
// (Mesh::fillUvMapping). Each call writes only the coordinate lists and face-to-patch entries
// of its own faces.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

class FillUvMappingLoopBody : public cv::ParallelLoopBody {
public:
    FillUvMappingLoopBody(Mesh* mesh, std::vector<std::vector<size_t>>* faces,
                          PatchBasedParametrization* parametrization);
    void operator()(const cv::Range& faceRange) const override;

private:
    Mesh* mesh_;
    std::vector<std::vector<size_t>>* faces_;
    PatchBasedParametrization* parametrization_;
};

}  // namespace korvilan
