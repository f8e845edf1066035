// Exact predicates on 2D (texture-space) triangles and the planes of 3D mesh faces.
//
// A 2D triangle is a vector of points read at indices 0, 1 and 2. The 2D predicates use only
// products, differences and comparisons in double precision (no tolerance, no division), so
// they are exact for coordinates whose products are representable, e.g. small integers.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// True when the closed triangles touch or overlap: an edge of one meets an edge of the other
// (endpoints included), or one contains a corner of the other. Two edges on one line always
// count as meeting, even when the segments are disjoint. No checks: both need three corners.
// Allocation-free; safe in hot loops.
bool triTriOverlapTest2D(const std::vector<cv::Point_<double>>& a,
                         const std::vector<cv::Point_<double>>& b);

// True when `point` lies strictly inside the angle (< 180 degrees) at `apex` spanned by the
// rays towards `a` and `b`; points on a ray and the apex are outside. Rays in one direction
// give false everywhere; opposite rays give the open half-plane to the left of apex->a.
bool isPointInsideCone(const cv::Point_<double>& apex, const cv::Point_<double>& a,
                       const cv::Point_<double>& b, const cv::Point_<double>& point);

// True when the triangles share exactly one corner and their angles there do not overlap, or
// share exactly one edge and their third corners lie strictly on opposite sides of it.
// Corners are compared exactly (NaN never matches). No shared corner, a third shared one, or
// repeated corners give false. Fails a check unless both have at least three corners.
bool areFacesNeighbours(const std::vector<cv::Point_<double>>& a,
                        const std::vector<cv::Point_<double>>& b);

// Overlap of two texture triangles that ignores mere contact between neighbours: false when
// areFacesNeighbours(a, b), otherwise triTriOverlapTest2D(a, b).
PLENMOR_EXPORT bool doUVTrianglesIntersect(const std::vector<cv::Point_<double>>& a,
                                           const std::vector<cv::Point_<double>>& b);

// True when one side is at least 0.99 times the sum of the other two (three equal corners
// count). Fails the check "triangleVertexCoordinates.size() == 3" for any other corner count.
PLENMOR_EXPORT bool checkIsTriangleDegenerative(
    const std::vector<cv::Point_<double>>& triangleVertexCoordinates);

// For each position i, the face faces[faceNotCulledIndex2initialIndex[i]] (first three
// corners): writes its unit-normal plane (n, -n.p0), n = (p1 - p0) x (p2 - p0), into
// planeCoefficient[i], or, when the normal cannot be made unit length (zero area, NaN), sets
// isFaceDegenerate[i] and leaves the plane. Nothing else is written: the caller initialises
// both outputs to the map's length. Wrong output lengths, face indices out of range, faces of
// fewer than three corners or vertex indices out of range fail a check before any write.
PLENMOR_EXPORT void computePlaneCoeffForTriangles(
    const std::vector<cv::Point3_<float>>& vertices,
    const std::vector<std::vector<std::size_t>>& faces,
    const std::vector<int>& faceNotCulledIndex2initialIndex, std::vector<bool>& isFaceDegenerate,
    std::vector<cv::Vec<float, 4>>& planeCoefficient);
