// Templates and blendshape sets for the blendshape tests: a small ellipsoid template pinned
// around its neck, its 1-to-4 split, and sets stored in a temporary resource folder.
#pragma once

#include "avatar/blendshapes/blendshape_set_data.h"
#include "avatar_fixtures.h"
#include "blendshape_fixtures/blendshape_fixtures.h"
#include "support/resource_folder.h"

#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace blendshape_test_meshes {

using blendshape_fixtures::Faces;
using blendshape_fixtures::Points;
using blendshape_fixtures::TemplateMesh;

// An icosphere of `level` on an ellipsoid of head-like proportions (semi-axes 0.08, 0.11,
// 0.09), pinned in the band -0.095 < y < -0.075.
inline TemplateMesh smallTemplate(int level = 3) {
    const avatar_fixtures::SimpleMesh s = avatar_fixtures::sphere(level, 1.0f);
    TemplateMesh mesh;
    for (const auto& v : s.vertices) mesh.vertices.emplace_back(0.08f * v.x, 0.11f * v.y, 0.09f * v.z);
    mesh.faces = s.faces;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        if (mesh.vertices[v].y > -0.095f && mesh.vertices[v].y < -0.075f) mesh.pins.push_back(int(v));
    }
    return mesh;
}

// An entry writer into the store, below `folder`.
inline blendshape_fixtures::EntryWriter storeWriter(const testing_support::TempResourceFolder& store,
                                                    const std::string& folder) {
    return [&store, folder](const std::string& entry, const std::string& bytes) {
        store.put(folder + "/" + entry, bytes);
    };
}

// The fixture's right side for `deformed`, read back as a matrix.
inline Eigen::MatrixXd rightSide(const TemplateMesh& mesh, const Points& deformed) {
    std::istringstream stream(blendshape_fixtures::rightSideBytes(mesh, deformed));
    Eigen::MatrixXd matrix;
    readEigenDenseBin(stream, matrix);
    return matrix;
}

}  // namespace blendshape_test_meshes
