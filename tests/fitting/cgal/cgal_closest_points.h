// CGAL's AABB tree over a triangle mesh, the independent reference of the closest point
// finder (tests and benchmarks only).
#pragma once

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace cgal_reference {

using Kernel = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<Kernel::Triangle_3>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>>>;

inline Triangles triangles(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces) {
    Triangles out;
    const auto point = [&](size_t i) { return Kernel::Point_3(vertices[i].x, vertices[i].y, vertices[i].z); };
    for (const auto& f : faces) out.emplace_back(point(f[0]), point(f[1]), point(f[2]));
    return out;
}

// The tree over `triangles`, which must outlive it, with its distance search prepared.
struct ClosestPoints {
    explicit ClosestPoints(const Triangles& triangles) : tree(triangles.begin(), triangles.end()) {
        tree.accelerate_distance_queries();
    }
    double distance(const cv::Point3_<float>& p) const {
        return std::sqrt(tree.squared_distance(Kernel::Point_3(p.x, p.y, p.z)));
    }
    Tree tree;
};

}  // namespace cgal_reference
