#include "mesh/texture/texture_space_mapping.h"

#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNanD = std::numeric_limits<double>::quiet_NaN();

const cv::Point3_<float> kNanPoint(kNanF, kNanF, kNanF);
const cv::Point_<double> kNanPixel(kNanD, kNanD);

// Least-squares barycentric coordinates (s, t) of d in the frame (a, b), in single precision:
// [[a.a, a.b], [a.b, b.b]] (s, t) = (d.a, d.b). False (and one log line) when singular.
// Cramer's rule with the determinant and the products in double and each result rounded to
// float: the same operations, in the same order, as the LU path of cv::solve for a 2 x 2
// float system, without its matrix headers (this runs once per texel).
bool solveBarycentric(float aa, float ab, float bb, float da, float db, float& s, float& t) {
    const double det = double(aa) * double(bb) - double(ab) * double(ab);
    if (det == 0.0) {
        LOG(ERROR) << "Wrong system: " << cv::Mat(cv::Matx22f(aa, ab, ab, bb)) << " " << cv::Mat(cv::Vec2f(da, db));
        return false;
    }
    const double inverse = 1.0 / det;
    s = float((double(da) * double(bb) - double(db) * double(ab)) * inverse);
    t = float((double(db) * double(aa) - double(da) * double(ab)) * inverse);
    return true;
}

// The face's first three corners resolve to vertices and texture coordinates.
bool faceResolves(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                  const std::vector<std::vector<cv::Point_<double>>>& uvMapping, size_t faceIndex) {
    if (faceIndex >= std::min(faces.size(), uvMapping.size())) return false;
    const std::vector<size_t>& face = faces[faceIndex];
    if (face.size() < 3 || uvMapping[faceIndex].size() < 3) return false;
    return face[0] < vertices.size() && face[1] < vertices.size() && face[2] < vertices.size();
}

cv::Point_<float> toFloat(const cv::Point_<double>& p) { return cv::Point_<float>(float(p.x), float(p.y)); }

}  // namespace

cv::Point3_<float> pixel2point(const korvilan::Mesh& mesh, size_t faceIndex, const cv::Point_<double>& uv) {
    const std::vector<std::vector<cv::Point_<double>>>& uvMapping = mesh.parametrization.uvMapping;
    if (std::isnan(uv.x) || std::isnan(uv.y) || !faceResolves(mesh.vertices, mesh.faces, uvMapping, faceIndex)) {
        return kNanPoint;
    }
    const std::vector<cv::Point_<double>>& t = uvMapping[faceIndex];
    const std::vector<size_t>& face = mesh.faces[faceIndex];
    const cv::Point_<float> a = toFloat(t[1] - t[0]);
    const cv::Point_<float> b = toFloat(t[2] - t[0]);
    const cv::Point_<float> d = toFloat(uv - t[0]);
    float s = 0.0f, w = 0.0f;
    if (!solveBarycentric(a.dot(a), a.dot(b), b.dot(b), d.dot(a), d.dot(b), s, w)) return kNanPoint;
    const cv::Point3_<float>& p0 = mesh.vertices[face[0]];
    const cv::Point3_<float>& p1 = mesh.vertices[face[1]];
    const cv::Point3_<float>& p2 = mesh.vertices[face[2]];
    return p0 + s * (p1 - p0) + w * (p2 - p0);
}

cv::Point_<double> point2pixel(const korvilan::Mesh& mesh, size_t faceIndex, const cv::Point3_<float>& point) {
    return point2pixel(mesh.vertices, mesh.faces, mesh.parametrization.uvMapping, faceIndex, point);
}

cv::Point_<double> point2pixel(const std::vector<cv::Point3_<float>>& vertices,
                               const std::vector<std::vector<size_t>>& faces,
                               const std::vector<std::vector<cv::Point_<double>>>& uvMapping, size_t faceIndex,
                               const cv::Point3_<float>& point) {
    if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z) ||
        !faceResolves(vertices, faces, uvMapping, faceIndex)) {
        return kNanPixel;
    }
    const std::vector<size_t>& face = faces[faceIndex];
    const cv::Point3_<float>& p0 = vertices[face[0]];
    const cv::Point3_<float> a = vertices[face[1]] - p0;
    const cv::Point3_<float> b = vertices[face[2]] - p0;
    const cv::Point3_<float> d = point - p0;
    float s = 0.0f, w = 0.0f;
    if (!solveBarycentric(a.dot(a), a.dot(b), b.dot(b), d.dot(a), d.dot(b), s, w)) return kNanPixel;
    const std::vector<cv::Point_<double>>& t = uvMapping[faceIndex];
    return t[0] + double(s) * (t[1] - t[0]) + double(w) * (t[2] - t[0]);
}

cv::Point_<double> pixel2pixel(const std::vector<cv::Point_<double>>& sourceTriangle,
                               const std::vector<cv::Point_<double>>& targetTriangle, const cv::Point_<double>& uv) {
    if (std::isnan(uv.x) || std::isnan(uv.y) || sourceTriangle.size() < 3 || targetTriangle.size() < 3) {
        return kNanPixel;
    }
    const cv::Point_<double> a = sourceTriangle[1] - sourceTriangle[0];
    const cv::Point_<double> b = sourceTriangle[2] - sourceTriangle[0];
    const cv::Point_<double> d = uv - sourceTriangle[0];
    float s = 0.0f, w = 0.0f;
    if (!solveBarycentric(float(a.dot(a)), float(a.dot(b)), float(b.dot(b)), float(d.dot(a)), float(d.dot(b)), s, w)) {
        return kNanPixel;
    }
    const std::vector<cv::Point_<double>>& u = targetTriangle;
    return u[0] + double(s) * (u[1] - u[0]) + double(w) * (u[2] - u[0]);
}
