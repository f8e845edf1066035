// Geometry images of a known head shape in the cylinder-with-hat layout, for the
// reconstruction tests.
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace pipeline_fixtures {

// Radii of the ellipsoid head round the hat centre: across (x), front to back (z), and
// vertically above and below the centre (two half-ellipsoids joined at the hat's equator).
struct EllipsoidHead {
    double rx = 0.08, rz = 0.1, up = 0.12, down = 0.45;

    // Distance from the centre to the surface along the unit direction (dx, dy, dz).
    double radius(double dx, double dy, double dz) const {
        const double ry = dy < 0 ? up : down;
        return 1.0 / std::sqrt(dx * dx / (rx * rx) + dy * dy / (ry * ry) + dz * dz / (rz * rz));
    }
};

// The geometry image of the head: hat rows along rays from the hat centre, cylinder rows
// as horizontal distances from the axis at each ring's height.
inline cv::Mat ellipsoidGeometry(const CylinderPipelineParameters& p, const EllipsoidHead& head = {}) {
    cv::Mat g(p.capRows + p.sideRows, p.capColumns, CV_32FC1);
    for (int i = 0; i < p.capRows; ++i) {
        const double polar = (i + 1.0) / p.capRows * CV_PI / 2;
        for (int j = 0; j < p.capColumns; ++j) {
            const double a = getParameterizationAngle(float(j), p.capColumns);
            g.at<float>(i, j) = float(head.radius(std::sin(a) * std::sin(polar), -std::cos(polar),
                                                  std::cos(a) * std::sin(polar)));
        }
    }
    for (int r = 0; r < p.sideRows; ++r) {
        const double y = p.sideBottomY + (p.sideTopY - p.sideBottomY) * (r + 1.0) / p.sideRows - p.cylinderCenter.y;
        const double scale = std::sqrt(1.0 - (y / head.down) * (y / head.down));
        for (int c = 0; c < p.sideColumns; ++c) {
            const double a = getParameterizationAngle(float(c), p.sideColumns);
            g.at<float>(p.capRows + r, c) = float(scale * head.radius(std::sin(a), 0.0, std::cos(a)));
        }
    }
    return g;
}

// The volume enclosed by the image's surface and the plane of its bottom ring, by the
// midpoint rule over the image's own angles: the hat as a cone sum r^3/3 dOmega, the
// cylinder as slabs of area r^2/2 dAngle.
inline double quadratureVolume(const cv::Mat& g, const CylinderPipelineParameters& p) {
    const int n = p.capColumns;
    std::vector<double> dAngle(n);
    for (int c = 0; c < n; ++c) {
        const double a0 = getParameterizationAngle(float(c), n);
        const double a1 = c + 1 < n ? getParameterizationAngle(float(c + 1), n) : -2 * CV_PI;
        dAngle[c] = std::fabs(a1 - a0);
    }
    double volume = 0.0;
    const double dPolar = CV_PI / 2 / p.capRows;
    for (int i = 0; i < p.capRows; ++i) {
        const double polar = (i + 0.5) * dPolar;  // between this ring and the one above
        for (int j = 0; j < n; ++j) {
            const double r = i == 0 ? g.at<float>(0, j) : 0.5 * (g.at<float>(i - 1, j) + g.at<float>(i, j));
            volume += r * r * r / 3.0 * std::sin(polar) * dPolar * dAngle[j];
        }
    }
    const double dy = (p.sideTopY - p.sideBottomY) / p.sideRows;
    for (int r = 0; r < p.sideRows; ++r)
        for (int c = 0; c < n; ++c) {
            const double inner = r == 0 ? g.at<float>(p.capRows - 1, c) : g.at<float>(p.capRows + r - 1, c);
            const double rr = 0.5 * (inner + g.at<float>(p.capRows + r, c));
            volume += 0.5 * rr * rr * dAngle[c] * dy;
        }
    return volume;
}

// Vertices with exactly two boundary edges, joined into loops; the lengths of the loops.
inline std::vector<size_t> boundaryLoops(const korvilan::Mesh& mesh) {
    std::map<std::pair<size_t, size_t>, int> edges;
    for (const auto& f : mesh.faces)
        for (size_t k = 0; k < f.size(); ++k) {
            const size_t a = f[k], b = f[(k + 1) % f.size()];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    std::map<size_t, std::vector<size_t>> next;
    for (const auto& [e, count] : edges)
        if (count == 1) {
            next[e.first].push_back(e.second);
            next[e.second].push_back(e.first);
        }
    std::vector<size_t> loops;
    std::set<size_t> seen;
    for (const auto& [start, links] : next) {
        if (seen.count(start) || links.size() != 2) continue;
        size_t length = 0, previous = start, at = start;
        do {
            seen.insert(at);
            const std::vector<size_t>& l = next[at];
            const size_t to = l[0] != previous ? l[0] : l[1];
            previous = at;
            at = to;
            ++length;
        } while (at != start && length <= next.size());
        loops.push_back(length);
    }
    return loops;
}

// Edges used by other than exactly two faces: none for a closed, edge-manifold mesh.
inline size_t edgesNotSharedByTwo(const std::vector<std::vector<size_t>>& faces) {
    std::map<std::pair<size_t, size_t>, int> edges;
    for (const auto& f : faces)
        for (size_t k = 0; k < f.size(); ++k) {
            const size_t a = f[k], b = f[(k + 1) % f.size()];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    size_t bad = 0;
    for (const auto& [edge, count] : edges) bad += count != 2;
    return bad;
}

}  // namespace pipeline_fixtures
