// Weighted single-blendshape sets applied to a head.
#include "avatar/blendshapes/blendshape_creation.h"

#include "avatar/blendshapes/blendshape_set_data.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <cmath>

// Every shape's deltas are computed against the unmodified head and only then summed, so the
// result is start + sum(weight x delta) whatever the number of entries, and no shape sees the
// effect of another.
void applyShapeModifications(std::vector<cv::Point3_<float>>& vertices,
                             const std::vector<cv::Point3_<float>>& templateVertices, const std::string& folder,
                             const std::map<std::string, float>& modifications) {
    // Checked before anything moves: a NaN weight would make every vertex NaN.
    for (const auto& [name, weight] : modifications) {
        CHECK(std::isfinite(weight)) << "shape modification " << name << " has weight " << weight;
        // An entry with weight zero is skipped below and its name never becomes part of a path, so
        // only the others need the name check.
        if (weight != 0.0f) blendshapes_detail::checkPlainEntryName(name, "shape modification");
    }
    const std::vector<cv::Point3_<float>> start = vertices;
    std::vector<cv::Point3_<float>> moved = vertices;
    for (const auto& [name, weight] : modifications) {
        if (weight == 0.0f) continue;
        std::vector<std::string> names;
        std::vector<std::vector<cv::Point3_<float>>> deltaVertices;
        createBlendshapes(start, templateVertices, pathJoin(folder, name), names, deltaVertices);
        CHECK_EQ(deltaVertices.size(), size_t(1)) << "shape modification " << name;
        for (size_t i = 0; i < moved.size(); ++i) moved[i] += deltaVertices[0][i] * weight;
    }
    // The caller's vertices change only here, after every shape has been built and checked.
    vertices.swap(moved);
}
