// Texture-space work on facial regions: closed contours resampled by a periodic spline, eye and
// lips masks drawn from the 68 photo landmarks (36-41 and 42-47 the eyes, 48-59 the outer and
// 60-67 the inner lip line), a float weight map filled by a sparse smoothing solve, the neck
// band of an avatar texture rebuilt, and a texture cropped to the area its mesh uses.
#pragma once

#include "core/mesh/mesh.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Replaces every value of the CV_32FC1 map `weights` (NaN: unknown) by the solution of
// (d_p + w [known]) x_p - sum of 4-neighbours x_q = w [known] value_p, d_p the neighbour count
// and w = `dataWeight`: unknown values are interpolated and known ones smoothed. An empty map,
// another type, no known value or w <= 0 (both a singular system) and a failed solve fail
// checks with `weights` unchanged.
void interpolateWeights(cv::Mat& weights, float dataWeight);

// Replaces the N points of a closed contour by N * n points of the periodic interpolating
// spline of degree 2r - 1 through them: output point k * n is input point k, r = 1 gives
// linear interpolation. Fails "points.size() > 1", "r > 0", "n > 1" first.
PLENMOR_EXPORT void interpolateContour(std::vector<cv::Point_<float>>& points, int r, int n);
PLENMOR_EXPORT void interpolateContour(std::vector<cv::Point3_<float>>& points, int r, int n);

// Fills the polygon, corners rounded half to even, 8-connected. A contour with a non-finite
// or out-of-int-range coordinate (a missing landmark) draws nothing.
PLENMOR_EXPORT void fillContour(const std::vector<cv::Point_<float>>& contour, const cv::Scalar& color, cv::Mat& mask);
// Lips 255 and mouth opening 127, from contours resampled with r = 5, n = 10. Needs exactly
// 68 landmarks (checked).
void fillLipsMask(cv::Mat& mask, const std::vector<cv::Point_<float>>& landmarks);
// A 255 band around each eye (its resampled contour scaled by 2 minus the contour itself).
// Needs exactly 68 landmarks (checked).
void fillEyesMask(cv::Mat& mask, const std::vector<cv::Point_<float>>& landmarks);

// out = contour + offset (out may be the contour itself).
PLENMOR_EXPORT void contourOffset(const std::vector<cv::Point_<float>>& contour, std::vector<cv::Point_<float>>& out,
                                  const cv::Point_<float>& offset);
// Scales about the centre of the integer bounding box: the scaled contour's box is centred on
// the old one (halves truncated).
PLENMOR_EXPORT void scaleContour(const std::vector<cv::Point_<float>>& contour, std::vector<cv::Point_<float>>& out,
                                 float scale);

// Rebuilds the neck band (columns 96-607, rows 0-575) of the mesh's texture: texels of mesh
// faces whose vertices all lie closest to template faces with a vertex of negative weight are
// kept, as are the top 256 rows; the rest of the band is inpainted towards `color`, the band
// is wrapped by 96 columns on each side and every other texel becomes `color`. `finder`
// answers over `templateFaces`. A texture under 704 x 576, texture coordinates outside it or
// not one list per face, a face or template face index out of range fail checks first.
PLENMOR_EXPORT void recolorMeshNeck(const ClosestPointFinder& finder,
                                    const std::vector<std::vector<size_t>>& templateFaces,
                                    const std::vector<float>& templateWeights, const cv::Scalar& color,
                                    korvilan::Mesh& mesh);

// Crops the texture to the box of all texture coordinates (pixels) grown by `margin`, clipped
// to the texture, and moves the coordinates with it. No coordinate, or a non-finite one,
// fails a check with the mesh unchanged.
PLENMOR_EXPORT void cutUnusedTexture(korvilan::Mesh& mesh, int margin);
