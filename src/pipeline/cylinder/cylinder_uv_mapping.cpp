#include "pipeline/cylinder/cylinder_uv_mapping.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTwoPiF = 6.2831855f;

// Texture row of a vertex, before the pad offset: polar angle on the hat, height on the
// cylinder.
float rowCoordinate(const cv::Point3f& v, const FillUvMappingParameters& p, int& base) {
    if (v.y <= p.cylinderTopY) {
        const double dx = double(v.x) - p.centerX, dy = double(v.y) - p.hatCenterY, dz = double(v.z) - p.centerZ;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // At the hat centre the direction is lost: take the pole. Rounding can push the
        // cosine just past 1.
        const float cosine = d > 0.0 ? std::clamp(float(-dy / d), -1.0f, 1.0f) : 1.0f;
        const float polar = std::acos(cosine);
        base = 0;
        return float(p.hatRows * polar * p.textureScale * 2.0 / CV_PI);
    }
    base = int(p.hatRows * p.textureScale);
    return float((double(v.y) - p.cylinderTopY) * p.cylinderRows * p.textureScale /
                 (double(p.cylinderBottomY) - p.cylinderTopY));
}

// Inverse of the column-to-angle stretch at 512 texture columns: the outer 190 columns on
// each side cover 209 angle units each.
float columnCoordinate(const cv::Point3f& v, const FillUvMappingParameters& p) {
    float a = std::atan2(v.x - p.centerX, v.z - p.centerZ);
    if (a > 0.0f) a -= kTwoPiF;
    const double l = p.cylinderColumns * p.textureScale;
    const double A = -double(a) * l / (2.0 * CV_PI);
    if (double(a) >= -2.0 * CV_PI * 209.0 / l) return float(l * a / (2.0 * CV_PI) * -0.9090909361839294);
    if (double(a) <= -2.0 * CV_PI * (l - 1.0 - 209.0) / l)
        return float((A + 0.10000002384185791 * (l - 1.0)) * 190.0 / 209.0);
    return float((l - 381.0) * (A - 209.0) / (l - 419.0) + 190.0);
}

}  // namespace

void fillUvMapping(korvilan::Mesh& mesh, const FillUvMappingParameters& p) {
    // Every corner of a vertex maps alike: each vertex once, then the corners.
    std::vector<cv::Point2f> mapped(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const cv::Point3f& v = mesh.vertices[i];
        int base = 0;
        const float h = rowCoordinate(v, p, base);
        const float u = columnCoordinate(v, p);
        mapped[i] = cv::Point2f(float(p.padColumns) + u, float(p.padRows) + float(base) + h - 1.0f);
    }
    std::vector<std::vector<cv::Point2d>>& uv = mesh.parametrization.uvMapping;
    for (auto& list : uv) list.clear();
    uv.resize(mesh.faces.size());
    const float right = (1.0f - p.padFraction) * float(p.textureWidth);
    const float left = float(p.textureWidth) * p.padFraction;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        std::vector<cv::Point2d>& corners = uv[f];
        corners.reserve(mesh.faces[f].size());
        bool nearRight = false, nearLeft = false;
        for (size_t index : mesh.faces[f]) {
            const cv::Point2f c = mapped[index];
            corners.emplace_back(double(c.x), double(c.y));
            nearRight |= c.x - float(p.padColumns) > right;
            nearLeft |= c.x - float(p.padColumns) < left;
        }
        // A face across the seam reads the copy of the first columns in the right strip.
        if (nearRight && nearLeft)
            for (cv::Point2d& c : corners)
                if (float(c.x) - float(p.padColumns) < left) c.x = double(float(c.x) + float(p.textureWidth));
    }
}
