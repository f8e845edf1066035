// The blend between two neighbouring rigid parts of an articulated pose near their plane.
#pragma once

#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Built by Pose::init from the two parts' poses (part-local to global) and their separating
// plane (global, unit normal). Part 0 lies on the plane's positive side, part 1 on the
// negative side. Points within 0.1 of the cut are moved so that the plane as each part sees
// it lands on one middle plane, plus a fading in-plane shift. The members are derived data:
// never changed after init, so copies may share the matrix. Const members are thread-safe.
class PlaneCut {
public:
    static constexpr size_t partsCount = 2;

    // Fills every member. Fails "poses.size() == partsCount" ("Wrong data format!"), "coeff >
    // 0.0f" ("Wrong transform!") when a part's plane is perpendicular to the middle plane or
    // faces against it (or a value is NaN), and "status" ("Wrong plane transform!") when the
    // in-plane shift cannot be solved for.
    void init(const std::vector<PoseRT>& poses, const cv::Vec<float, 4>& plane);

    // The in-plane displacement at the point, at full strength for distance 0 and fading
    // quadratically to zero at |distance| >= 0.1; negated for distance <= 0 and zero for NaN.
    cv::Point3_<float> getPlaneShift(cv::Point3_<float> point, float distance) const;
    // A point in the local frame of part `partIndex` (0 or 1), blended towards the middle
    // plane: along the normal its part's side of its own plane maps one to one onto its side
    // of the middle plane (positive for part 0, the rest for part 1), with the part's plane
    // landing on the middle plane and the move fading out five plane gaps away; then the
    // in-plane shift. Also where the part's plane lies across the middle plane.
    cv::Point3_<float> wrapPoint(cv::Point3_<float> point, size_t partIndex) const;
    // Undoes wrapPoint: the part comes from the side of the middle plane (0 for positive), the
    // normal offset is undone exactly, the in-plane shift as evaluated at the moved point.
    // What remains is the change of that shift over the move, about |shift| times its
    // gradient. Measured through Pose on 20,000 random points in [-0.3, 0.3]^3 for 100 random
    // pairs of parts (rotation vectors up to r per axis, translations up to 0.03, planes
    // tilted up to 0.3): at worst 1e-3 for r = 0.03, 3.5e-3 for r = 0.09, 5e-2 for r = 0.3.
    cv::Point3_<float> unwrapPoint(cv::Point3_<float> point, size_t& partIndex) const;

    std::vector<cv::Vec<float, 4>> partPlanes;  // the cut plane in part 0's and part 1's frame
    std::vector<float> partScales;              // part-plane distance to middle-normal distance
    cv::Vec<float, 4> middlePlane;              // (planeNormal, -planeNormal . planeOrigin)
    cv::Point3_<float> planeOrigin;             // origin of the in-plane coordinates
    cv::Point3_<float> planeNormal;             // unit, agreeing with part 0's plane normal
    cv::Point3_<float> planeAxisU;              // orthonormal in-plane axes
    cv::Point3_<float> planeAxisV;
    cv::Mat shiftMatrix;  // 3x3 CV_32F: row (1, u, v) times it is the shift at (u, v)
};
