// Iso-surface of a solved FEMTree as a closed, consistently oriented mesh.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/poisson/fem_tree.h"
#include "platform/poisson/status.h"

namespace PoissonRecon {

struct ExtractOptions {
    bool nonLinearFit = true;     // crossings on a cubic through neighbouring values; else linear
    bool addBarycenter = true;    // a centroid fan where a diagonal could be shared with the next cube;
                                  // else (and always without it) the minimal-area triangulation
    bool polygonMesh = false;     // keep four-sided pieces as polygons
    bool flipOrientation = false; // faces towards the inside
};

// Vertices in the unit-cube frame; polygon p has corners polygonStart[p] .. polygonStart[p+1]-1.
struct IsoSurfaceMesh {
    std::vector<float> points;            // xyz per vertex
    std::vector<uint32_t> polygonStart;   // polygon count + 1 entries
    std::vector<uint32_t> corners;
    size_t vertexCount() const { return points.size() / 3; }
    size_t polygonCount() const { return polygonStart.empty() ? 0 : polygonStart.size() - 1; }
};

class IsoSurfaceExtractor {
public:
    // The surface where the tree's function equals `isoValue`, by marching cubes on the finest
    // lattice, following the surface wherever it leaves the refined region. With addBarycenter
    // every piece is a manifold without boundary (except where it leaves the unit cube). Faces
    // are oriented outwards: from values above the iso value to values below.
    // kInvalidArgument when the tree is not solved or isoValue is not finite.
    static Status Extract(const FEMTree& tree, double isoValue, const ExtractOptions& options, IsoSurfaceMesh* out);
};

}  // namespace PoissonRecon
