/*
 * Carries a selection of points over to a mesh by way of a template and saves the selected part.
 * Each mesh vertex is linked to a template vertex, and each template vertex to a selection point,
 * and the two links together decide which vertices are selected. Faces are then filtered, vertices
 * compacted and weights looked up again before the file is written.
 */
#include "core/enumerations.h"
#include "fitting/alignment/exact_point_match.h"
#include "fitting/stylization/mesh_stylization.h"
#include "foundation/check.h"
#include "io/binary_ply.h"
#include "mesh/mesh_cleanup.h"

namespace {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

void readPly(const std::string& path, std::vector<P3>* vertices, Faces* faces, UvMapping* uvMapping,
             std::string* textureName, std::vector<float>* weights) {
    PhysicalUnits units;
    morvane::loadModelFromBinPLY(path, vertices, nullptr, faces, uvMapping, nullptr, textureName, &units, nullptr,
                                 weights, nullptr, nullptr, false);
}

}  // namespace

void transferSelectionApp(const std::string& selectionPath, const std::string& templatePath,
                          const std::string& meshPath, const std::string& outputPath) {
    std::vector<P3> selection, templateVertices, vertices;
    Faces faces;
    UvMapping uvMapping;
    std::string textureName;
    std::vector<float> weights;
    readPly(selectionPath, &selection, nullptr, nullptr, nullptr, nullptr);
    readPly(templatePath, &templateVertices, nullptr, nullptr, nullptr, nullptr);
    readPly(meshPath, &vertices, &faces, &uvMapping, &textureName, &weights);
    // Also guards the uvMapping[f] lookup below, which needs one entry per face.
    const bool textured = uvMapping.size() == faces.size() && !textureName.empty();

    // Counterparts by index when the counts agree, else by equal coordinates.
    std::vector<size_t> counterpart;
    if (templateVertices.size() == vertices.size()) {
        for (size_t i = 0; i < vertices.size(); ++i) counterpart.push_back(i);
    } else {
        counterpart = fitting_detail::matchEqualPoints(templateVertices, vertices);
    }
    const std::vector<size_t> inSelection = fitting_detail::matchEqualPoints(selection, templateVertices);
    std::vector<bool> selected(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        // The kNoMatch test has to come first, since that value is no index into inSelection.
        selected[i] = counterpart[i] == fitting_detail::kNoMatch || inSelection[counterpart[i]] != fitting_detail::kNoMatch;
    }

    Faces keptFaces;
    UvMapping keptUv;
    for (size_t f = 0; f < faces.size(); ++f) {
        bool all = true;
        // A corner past the vertices drops its face; the range test runs before selected[v] is
        // read.
        for (const size_t v : faces[f]) all = all && v < vertices.size() && selected[v];
        if (!all) continue;
        keptFaces.push_back(faces[f]);
        if (textured) keptUv.push_back(uvMapping[f]);
    }
    // Works on a copy, because the compaction changes the vertex list while the weight lookup
    // below still needs the original positions and numbering.
    std::vector<P3> v = vertices;
    std::vector<size_t> newToOld;
    removeUnreferencedVertices(v, keptFaces, nullptr, &newToOld);

    // The weight of the first mesh vertex at the same place (the vertex itself when its
    // position has a NaN and equals nothing).
    std::vector<float> w;
    if (!weights.empty() && weights.size() == vertices.size()) {
        // If mesh vertices 2 and 5 share a place, a kept copy of 5 gets weights[2].
        const std::vector<size_t> source = fitting_detail::matchEqualPoints(vertices, v);
        for (size_t i = 0; i < v.size(); ++i) {
            w.push_back(weights[source[i] == fitting_detail::kNoMatch ? newToOld[i] : source[i]]);
        }
        CHECK(w.size() == v.size());
    }
    morvane::saveModelToBinPLY(outputPath, &v, nullptr, &keptFaces, textured ? &keptUv : nullptr,
                               textured ? textureName : std::string(), nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, nullptr, w.empty() ? nullptr : &w);
}
