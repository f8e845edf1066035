// The reference of the orthogonal visibility's sweep, shared with its benchmark: the same pair
// rule over every pair of kept faces, or over those whose boxes overlap (closed in u, open in
// v), the later start first as in the sweep.
#pragma once

#include "mesh/rendering/occlusion_pairs.h"
#include "mesh/rendering/orthogonal_visibility.h"

#include <cstddef>
#include <vector>

namespace testing_support {

// The view with its hidden flags set; `pairs` (null: not wanted) gets the pairs decided.
inline mesh_detail::ViewFaces hideByAllPairs(const std::vector<cv::Point3_<float>>& vertices,
                                             const std::vector<std::vector<size_t>>& faces, size_t* pairs,
                                             bool boxesFirst = true) {
    mesh_detail::ViewFaces view = mesh_detail::prepareViewFaces(vertices, faces, nullptr);
    std::vector<UVBoundingBox> boxes;
    for (size_t k = 0; k < view.triangles.size(); ++k) boxes.emplace_back(view.triangles[k], int(k));
    size_t compared = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            const UVBoundingBox &a = boxes[i], &b = boxes[j];
            if (boxesFirst && (a.uMax < b.uMin || b.uMax < a.uMin || a.vMin >= b.vMax || b.vMin >= a.vMax)) continue;
            ++compared;
            if (a.uMin > b.uMin) {
                mesh_detail::decideOcclusionPair(view, faces, i, j);
            } else {
                mesh_detail::decideOcclusionPair(view, faces, j, i);
            }
        }
    }
    if (pairs != nullptr) *pairs = compared;
    return view;
}

}  // namespace testing_support
