// Internal to the mesh: the edge-to-faces relation as one sorted flat array, the form the
// adjacency and watertightness queries walk instead of an ordered map.
#pragma once

#include <cstddef>
#include <vector>

namespace korvilan {
namespace mesh_detail {

// One (edge, face) incidence; the edge is a pair of a face's sorted corners a < b by position.
struct EdgeFace {
    size_t a, b, face;
};

// Every corner pair of every face (what computeEdgeToFacesMap inserts), sorted by edge and
// then by face: runs of one edge are the map's entries in ascending key order.
std::vector<EdgeFace> sortedEdgeFaces(const std::vector<std::vector<size_t>>& faces);

}  // namespace mesh_detail
}  // namespace korvilan
