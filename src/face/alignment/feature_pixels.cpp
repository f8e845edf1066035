/*
 * Finds where a cascade's feature pixels lie in an image and reads their grey values. Shapes live
 * in the unit square of the face rectangle; cornerTransform fits the map between that square and
 * the image. extract_feature_pixel_values first turns and scales the pixel offsets to follow the
 * change from the reference shape to the current one, then adds the anchor landmark and maps the
 * sum into the image.
 */
#include "face/alignment/feature_pixels.h"

#include <dlib/image_processing/generic_image.h>

#include <cmath>

namespace dlib {
namespace impl {

namespace {

// The affine map taking the unit square's corners (0, 0), (1, 0), (1, 1) onto the rectangle's
// top-left, top-right and bottom-right corners (`forward`) or back.
point_transform_affine cornerTransform(const rectangle& rect, bool forward) {
    // Three corner pairs are enough to fix an affine map's six coefficients. Both lists must keep
    // the same order, since points are paired by index.
    std::vector<dlib::vector<float, 2>> corners, unit;
    corners.push_back(rect.tl_corner());
    unit.push_back(point(0, 0));
    corners.push_back(rect.tr_corner());
    unit.push_back(point(1, 0));
    corners.push_back(rect.br_corner());
    unit.push_back(point(1, 1));
    // The first argument is the source. With left = 10 and right = 110, the forward map takes x =
    // 0.5 to 60.
    return forward ? find_affine_transform(unit, corners) : find_affine_transform(corners, unit);
}

}  // namespace

point_transform_affine normalizing_tform(const rectangle& rect) { return cornerTransform(rect, false); }

point_transform_affine unnormalizing_tform(const rectangle& rect) { return cornerTransform(rect, true); }

point_transform_affine find_tform_between_shapes(const matrix<float, 0, 1>& from_shape,
                                                 const matrix<float, 0, 1>& to_shape) {
    const unsigned long count = from_shape.size() / 2;
    // One point cannot determine a rotation or scale, so no fit is attempted.
    if (count == 1) return point_transform_affine();
    std::vector<dlib::vector<float, 2>> from, to;
    from.reserve(count);
    to.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        from.push_back(location(from_shape, i));
        to.push_back(location(to_shape, i));
    }
    return find_similarity_transform(from, to);
}

void extract_feature_pixel_values(const array2d<unsigned char>& image, const rectangle& rect,
                                  const matrix<float, 0, 1>& current_shape,
                                  const matrix<float, 0, 1>& reference_shape,
                                  const std::vector<unsigned long>& reference_pixel_anchor_idx,
                                  const std::vector<dlib::vector<float, 2>>& reference_pixel_deltas,
                                  std::vector<float>& feature_pixel_values) {
    // Only the 2 x 2 linear part is kept: the deltas are offsets, and the translation comes from
    // the anchor's current location.
    const matrix<float, 2, 2> tform =
        matrix_cast<float>(find_tform_between_shapes(reference_shape, current_shape).get_m());
    const point_transform_affine tform_to_img = unnormalizing_tform(rect);
    const rectangle area = get_rect(image);
    feature_pixel_values.resize(reference_pixel_deltas.size());
    for (unsigned long i = 0; i < feature_pixel_values.size(); ++i) {
        // With an identity tform, an anchor at (0.5, 0.5), a delta of (0.1, 0) and a rectangle
        // from 0 to 100, the pixel is (60, 50).
        const dlib::vector<double, 2> p = tform_to_img(
            tform * reference_pixel_deltas[i] + location(current_shape, reference_pixel_anchor_idx[i]));
        // dlib's rounding to a pixel, tested before the conversion to integers, which positions
        // beyond their range (or NaN) would make undefined.
        const double x = std::floor(p.x() + 0.5), y = std::floor(p.y() + 0.5);
        // The area's edges are inclusive, and a NaN coordinate fails the comparisons. A position
        // of -0.5 rounds to 0 and counts as inside, while -0.6 rounds to -1 and reads 0.
        const bool inside = x >= area.left() && x <= area.right() && y >= area.top() && y <= area.bottom();
        // The image is indexed row first, so y comes before x.
        feature_pixel_values[i] = inside ? image[static_cast<long>(y)][static_cast<long>(x)] : 0.f;
    }
}

}  // namespace impl
}  // namespace dlib
