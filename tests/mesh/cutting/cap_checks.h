// Independent checks of planar caps and cut meshes: polygon area by the shoelace formula, no
// two triangles overlapping (an exact separating-axis test), local Delaunay edges by a
// long-double in-circle test, and closed, consistently wound surfaces.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cap_checks {

using Vertices = std::vector<cv::Point3_<float>>;
using Triangles = std::vector<std::vector<size_t>>;

// Signed area of a closed polygon (positive counter-clockwise).
inline double shoelaceArea(const std::vector<cv::Point2d>& polygon) {
    double twice = 0.0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const cv::Point2d& a = polygon[i];
        const cv::Point2d& b = polygon[(i + 1) % polygon.size()];
        twice += a.x * b.y - a.y * b.x;
    }
    return 0.5 * twice;
}

inline double signedArea(const Vertices& v, const std::vector<size_t>& t) {
    const cv::Point3_<double> a = v[t[0]], b = v[t[1]], c = v[t[2]];
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Sum of the triangles' signed x-y areas; `positive`/`negative` count the orientations.
inline double capArea(const Vertices& v, const Triangles& triangles, int* positive = nullptr,
                      int* negative = nullptr) {
    double sum = 0.0;
    for (const auto& t : triangles) {
        const double a = signedArea(v, t);
        sum += a;
        if (positive && a > 0) ++*positive;
        if (negative && a < 0) ++*negative;
    }
    return sum;
}

inline long double orient(const cv::Point3_<float>& a, const cv::Point3_<float>& b, const cv::Point3_<float>& c) {
    return ((long double)b.x - a.x) * ((long double)c.y - a.y) - ((long double)b.y - a.y) * ((long double)c.x - a.x);
}

// True when some edge line of one triangle has that triangle strictly on one side and the
// other weakly on the other (separating axes; exact for coordinates on a binary grid).
inline bool interiorsDisjoint(const Vertices& v, const std::vector<size_t>& s, const std::vector<size_t>& t) {
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<size_t>& a = pass ? t : s;
        const std::vector<size_t>& b = pass ? s : t;
        for (int k = 0; k < 3; ++k) {
            const cv::Point3_<float>& e0 = v[a[k]];
            const cv::Point3_<float>& e1 = v[a[(k + 1) % 3]];
            const long double side = orient(e0, e1, v[a[(k + 2) % 3]]);
            bool separated = true;
            for (int j = 0; j < 3 && separated; ++j) separated = orient(e0, e1, v[b[j]]) * side <= 0;
            if (separated) return true;
        }
    }
    return false;
}

// Number of pairs of non-flat triangles whose interiors overlap.
inline int overlappingPairs(const Vertices& v, const Triangles& triangles) {
    Triangles solid;
    for (const auto& t : triangles) {
        if (orient(v[t[0]], v[t[1]], v[t[2]]) != 0) solid.push_back(t);
    }
    int pairs = 0;
    for (size_t i = 0; i < solid.size(); ++i) {
        for (size_t j = i + 1; j < solid.size(); ++j) pairs += interiorsDisjoint(v, solid[i], solid[j]) ? 0 : 1;
    }
    return pairs;
}

// Interior edges that the flip would take but that fail the in-circle test by more than a
// relative `tolerance`: the quadrilateral is strictly convex and the two triangles have no
// further common neighbour (or pair of border edges) at either end of the edge.
inline int nonDelaunayEdges(const Vertices& v, const Triangles& triangles, long double tolerance = 1e-9L) {
    std::map<std::pair<size_t, size_t>, std::pair<size_t, size_t>> directed;  // edge -> (triangle, apex)
    for (size_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) directed[{triangles[t][k], triangles[t][(k + 1) % 3]}] = {t, triangles[t][(k + 2) % 3]};
    }
    // The triangle beyond the edge x-y (either direction) other than `self`, or -1.
    const auto across = [&](size_t x, size_t y, size_t self) -> long {
        for (const auto& key : {std::make_pair(x, y), std::make_pair(y, x)}) {
            const auto it = directed.find(key);
            if (it != directed.end() && it->second.first != self) return long(it->second.first);
        }
        return -1;
    };
    int bad = 0;
    for (const auto& e : directed) {
        const auto other = directed.find({e.first.second, e.first.first});
        if (other == directed.end() || e.first.first > e.first.second) continue;
        const size_t t = e.second.first, n = other->second.first;
        size_t a = e.second.second, p = e.first.first, q = e.first.second, b = other->second.second;
        if (orient(v[a], v[p], v[q]) < 0) std::swap(p, q);  // (a, p, q) counter-clockwise
        if (!(orient(v[p], v[b], v[q]) > 0 && orient(v[a], v[p], v[b]) > 0 && orient(v[b], v[q], v[a]) > 0)) continue;
        if (across(q, a, t) == across(b, q, n) || across(a, p, t) == across(p, b, n)) continue;
        const long double ax = v[a].x, ay = v[a].y, px = v[p].x, py = v[p].y, qx = v[q].x, qy = v[q].y;
        const long double bx = v[b].x, by = v[b].y;
        const long double r[3][3] = {{ax - bx, ay - by, (ax - bx) * (ax - bx) + (ay - by) * (ay - by)},
                                     {px - bx, py - by, (px - bx) * (px - bx) + (py - by) * (py - by)},
                                     {qx - bx, qy - by, (qx - bx) * (qx - bx) + (qy - by) * (qy - by)}};
        const long double d = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                              r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                              r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
        long double scale = 0;
        for (const auto& row : r) scale = std::max(scale, std::fabs(row[2]));
        if (d > tolerance * scale * scale) ++bad;
    }
    return bad;
}

// Empty when every directed edge of the faces occurs once and its reverse once (closed and
// consistently wound); otherwise the first offending edge.
inline std::string openOrMisorientedEdge(const Triangles& faces) {
    std::map<std::pair<size_t, size_t>, int> count;
    for (const auto& f : faces) {
        for (size_t k = 0; k < f.size(); ++k) ++count[{f[k], f[(k + 1) % f.size()]}];
    }
    for (const auto& e : count) {
        const auto reverse = count.find({e.first.second, e.first.first});
        if (e.second != 1 || reverse == count.end() || reverse->second != 1) {
            return std::to_string(e.first.first) + "->" + std::to_string(e.first.second) + " x" +
                   std::to_string(e.second);
        }
    }
    return "";
}

}  // namespace cap_checks
