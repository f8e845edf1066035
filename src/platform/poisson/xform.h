// Affine transforms of the reconstruction kit and the cube that frames a point set.
#pragma once

#include <cstddef>

#include "platform/poisson/status.h"

namespace PoissonRecon {

// A 4x4 float affine transform acting on column vectors: m[row][col], last row 0 0 0 1.
struct XForm {
    float m[4][4];

    static XForm identity();
    XForm operator*(const XForm& other) const;
    // Inverse of the affine map; a singular linear part gives a non-finite result.
    XForm inverse() const;
    void applyPoint(const float in[3], float out[3]) const;
    // Inverse transpose of the linear part divided by the cube root of its |determinant|:
    // directions and lengths of normals survive a uniform scale unchanged.
    void normalTransform(float out[3][3]) const;
};

// The transform that maps the axis-aligned cube centred on the bounding box of the finite
// points, side `scale` times the box's largest extent, onto the unit cube. Far points (more
// than one extent of the bulk, the 1st to 99th percentile box, outside that box) are left out
// of the box and so fall outside the cube; their count goes to `farPoints` when given.
// `points` holds `count` xyz triples `stride` floats apart. kEmptyInput when no point is
// finite, kDegenerateInput when the box has no extent (or one whose inverse is no normal
// float), kInvalidArgument when scale <= 0.
Status GetPointXForm(const float* points, size_t count, size_t stride, float scale, XForm* out,
                     size_t* farPoints = nullptr);

}  // namespace PoissonRecon
