// The shape predictor's geometry, built from dlib's public primitives with dlib's own arithmetic
// (its affine and similarity fits, its float matrix products, its rounding of points), so that
// a dequantised model predicts exactly the points dlib's predictor gives.
#pragma once

#include <dlib/array2d.h>
#include <dlib/geometry.h>
#include <dlib/matrix.h>

#include <vector>

namespace dlib {
namespace impl {

// Point `idx` of a shape held as (x0, y0, x1, y1, ...).
inline dlib::vector<float, 2> location(const matrix<float, 0, 1>& shape, unsigned long idx) {
    return dlib::vector<float, 2>(shape(idx * 2), shape(idx * 2 + 1));
}

// Image to unit square: the rectangle's top-left, top-right and bottom-right corners go to
// (0, 0), (1, 0) and (1, 1).
point_transform_affine normalizing_tform(const rectangle& rect);
// Unit square to image, the inverse map.
point_transform_affine unnormalizing_tform(const rectangle& rect);

// The least-squares similarity taking the points of `from_shape` onto those of `to_shape`
// (same even size); the identity for one-point shapes.
point_transform_affine find_tform_between_shapes(const matrix<float, 0, 1>& from_shape,
                                                 const matrix<float, 0, 1>& to_shape);

// The grey values of the feature pixels of one cascade: pixel i lies at deltas[i] from
// reference point anchor_idx[i], moved with the shape from `reference_shape` to
// `current_shape` and mapped from `rect`'s unit square into the image. Pixels outside the image
// (and positions that are not finite) read 0. Anchors must lie within the shapes, which have
// equal sizes, and the two lists have equal lengths.
void extract_feature_pixel_values(const array2d<unsigned char>& image, const rectangle& rect,
                                  const matrix<float, 0, 1>& current_shape,
                                  const matrix<float, 0, 1>& reference_shape,
                                  const std::vector<unsigned long>& reference_pixel_anchor_idx,
                                  const std::vector<dlib::vector<float, 2>>& reference_pixel_deltas,
                                  std::vector<float>& feature_pixel_values);

}  // namespace impl
}  // namespace dlib
