// Texture-space helpers of korvilan::Mesh and small vertex-set operations: the panorama
// sphere texture, face-polygon masks, free texture rectangles and solid-colour patches, mean
// point and scaling, four-channel textures, coordinate scaling and boundary vertices.
// Texture coordinates here are in pixels: u along the columns, v along the rows.
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// Textures the mesh with an 8-bit 3-channel panorama (W x H) by spherical coordinates: the
// texture becomes the panorama widened by a copy of its first W/4 columns, every face corner
// gets (u, v) appended to its list (faces across the seam read the copy), then the mesh is
// turned by the rotation vector (-pi/2, 0, 0).
PLENMOR_EXPORT void textureBackgroundSphere(const cv::Mat& texture, Mesh& mesh);

// Fills the convex polygon (corners rounded half to even) with `colour`; draws nothing when a
// corner falls outside the mask.
PLENMOR_EXPORT void fillFaceMask(const std::vector<cv::Point_<double>>& polygon, cv::Mat& mask,
                                 const cv::Scalar_<double>& colour);
// A new CV_8UC1 zero mask of `size` with every face polygon filled with 255.
PLENMOR_EXPORT void computeUvMask(const std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                                  const cv::Size_<int>& size, cv::Mat& mask);
// The first (row by row) `size` rectangle of the texture that no face covers, whose far
// edges stay inside the texture. False for an empty texture (logged "empty texture!") or
// when there is none. Negative sizes fail a check.
PLENMOR_EXPORT bool findFreeUvSpace(const Mesh& mesh, const cv::Size_<int>& size, cv::Point_<int>& topLeft);
// Paints a free `size` rectangle of the 8-bit 3-channel texture with `colour` and sets
// `centre` to its centre (integer halves); without one ("No free space!" WARNING) `centre`
// gets the centre of the window closest in colour, the texture unchanged.
PLENMOR_EXPORT void findUvSpaceForColor(Mesh& mesh, cv::Point_<double>& centre, const cv::Size_<int>& size,
                                        const cv::Vec<unsigned char, 3>& colour);

// Double-precision mean; (0, 0, 0) with a WARNING for no points.
PLENMOR_EXPORT cv::Point3_<double> meanPoint(const std::vector<cv::Point3_<float>>& points);
// p = (p - pivot) * scale + pivot; skipped ("Scaling can be skipped!") within 1e-6 of 1.
PLENMOR_EXPORT void scaleModelPivot(std::vector<cv::Point3_<float>>& points, float scale,
                                    const cv::Point3_<float>& pivot);
// Scales about the mean point; a scale of 0 or less is logged ("Wrong scale: ") and ignored.
PLENMOR_EXPORT void scaleModel(std::vector<cv::Point3_<float>>& points, float scale);

// 8-bit 3-channel to 4-channel in place (alpha 255); anything but 8-bit 3 or 4 channels fails
// its check.
PLENMOR_EXPORT void cvtTextureToBGRA(cv::Mat& texture);

// Pixels to 0..1 (width and height must be positive) and back, in place.
PLENMOR_EXPORT void normalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, int width, int height);
PLENMOR_EXPORT void denormalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                                       const cv::Size_<int>& size);

// Appends the end points of every edge that only one face uses, then sorts the whole list
// ascending without repeats.
PLENMOR_EXPORT void computeBoundaryVertices(const std::vector<std::vector<size_t>>& faces,
                                            std::vector<size_t>& boundaryVertices);

}  // namespace korvilan
