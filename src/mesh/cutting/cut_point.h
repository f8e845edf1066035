// One point of a planar cut loop, the unit of the cap triangulation.
#pragma once

#include <cstdint>

namespace Meshing {

// A loop point standing for one mesh vertex. Loops run so that the region to fill lies to the
// right of every edge p -> next(p) in the x-y plane (an outer boundary clockwise, a hole
// counter-clockwise). Links are point indices, -1 for none.
struct CutPoint {
    // Roles in the upward sweep; every point is made UNSET.
    enum Type : int32_t { UNSET = -1, REGULAR = 0, MERGE = 1, END = 2, SPLIT = 3, START = 4 };

    float x = 0.0f;  // position in the cut plane; the sweeps read these, never the vertex
    float y = 0.0f;  // may be raised to break ties between equal heights
    int32_t type = UNSET;
    int32_t next = -1;
    int32_t prev = -1;
    int32_t vertexIndex = -1;  // the mesh vertex the point stands for
    // Working field: in the sweeps the anchor of the loop edge starting here, in the base
    // triangulation the chain mark (1 along next, 2 along prev).
    int32_t anchor = -1;
};

}  // namespace Meshing
