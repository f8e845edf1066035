/*
 * Measures single faces and whole meshes from two arrays, vertex positions and lists of corner
 * indices into them. The free functions keep no state and hand results back by value or through
 * output arguments, while the Mesh members near the end run over the mesh's own arrays. The
 * centroid ties the parts together: a test on the sorted edge array decides between a volume
 * integral and a weighted average over the faces, with the plain vertex mean as fallback. Vertex
 * normals need vertex2faces built and face normals computed beforehand.
 */
#include "core/mesh/mesh_geometry.h"

#include "core/mesh/mesh_edges.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace korvilan {
namespace {

// Sums in double so that many float vertices do not swallow each other's low bits. No vertices
// raises a cv::Exception instead of dividing by zero.
cv::Point3_<float> vertexMean(const std::vector<cv::Point3_<float>>& vertices) {
    CV_Assert(!vertices.empty());
    cv::Point3_<double> sum(0, 0, 0);
    for (const cv::Point3_<float>& v : vertices) sum += cv::Point3_<double>(v);
    const double n = static_cast<double>(vertices.size());
    return cv::Point3_<float>(float(sum.x / n), float(sum.y / n), float(sum.z / n));
}

// Squares in double: a component near 1e-30 would underflow to 0 when squared in float.
double lengthOf(const cv::Point3_<float>& v) { return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z); }

}  // namespace

// The float sum runs in corner order, so the same corners listed in another order can give a
// centre that differs in the last bit. Exact comparisons of centres depend on this arithmetic.
cv::Point3_<float> computeFaceCenter(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face) {
    if (face.empty()) return cv::Point3_<float>(0, 0, 0);
    cv::Point3_<float> sum(0, 0, 0);
    for (size_t corner : face) {
        CHECK_LT(corner, vertices.size());
        sum += vertices[corner];
    }
    const double scale = 1.0 / static_cast<double>(face.size());
    return cv::Point3_<float>(float(sum.x * scale), float(sum.y * scale), float(sum.z * scale));
}

void computeFaceCenters(const Mesh& mesh, std::vector<cv::Point3_<float>>& centers) {
    centers.resize(mesh.faces.size());
    for (size_t i = 0; i < mesh.faces.size(); ++i) centers[i] = computeFaceCenter(mesh.vertices, mesh.faces[i]);
}

// The last component is -unit.p0, which makes a*x + b*y + c*z + d zero on the plane and positive
// on the normal's side. Corners (0,0,2), (1,0,2), (0,1,2) give (0, 0, 1, -2).
cv::Vec<float, 4> face2plane(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face) {
    const cv::Point3_<float> n = computeFaceNormal(vertices, face);
    const double length = lengthOf(n);
    // Comparisons with NaN are false, so Mesh::getFacesOnPlaneOrBelow finds no vertex below the
    // plane of a degenerate triangle.
    if (length < static_cast<double>(1e-12f)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return cv::Vec<float, 4>(nan, nan, nan, nan);
    }
    const cv::Point3_<float> unit(float(n.x / length), float(n.y / length), float(n.z / length));
    return cv::Vec<float, 4>(unit.x, unit.y, unit.z, -unit.dot(vertices[face[0]]));
}

void getFaceVertices(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                     size_t faceIndex, std::vector<cv::Point3_<float>>& cornerPositions) {
    CHECK_LT(faceIndex, faces.size());
    // Cleared before the positions are read, so cornerPositions must not be the vertices array
    // itself.
    cornerPositions.clear();
    for (size_t corner : faces[faceIndex]) {
        CHECK_LT(corner, vertices.size());
        cornerPositions.push_back(vertices[corner]);
    }
}

void getFaceVertices(const Mesh& mesh, size_t faceIndex, std::vector<cv::Point3_<float>>& cornerPositions) {
    getFaceVertices(mesh.vertices, mesh.faces, faceIndex, cornerPositions);
}

// Corners (2,3), (6,3), (2,6) give offset (2,3) and a mask 5 wide and 4 high, because the bounding
// rectangle includes both end pixels. The area is 6 and the perimeter 4 + 3 + 5 = 12, so ratio is
// 2.
void computeFaceProjectionMask(const std::vector<size_t>& face, const std::vector<cv::Point_<float>>& points,
                               cv::Mat& mask, cv::Point_<int>& offset, double* ratio) {
    std::vector<cv::Point> corners;
    corners.reserve(face.size());
    for (size_t corner : face) {
        CHECK_LT(corner, points.size());
        const cv::Point_<float>& p = points[corner];
        // nearbyint follows the current rounding mode, by default ties to even: 2.5 becomes 2 and
        // 3.5 becomes 4.
        corners.emplace_back(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
    }
    const cv::Rect rect = corners.empty() ? cv::Rect() : cv::boundingRect(corners);
    offset = rect.tl();
    // A mask that already fits keeps its buffer and its old pixels, and create does not initialise
    // new memory, so the setTo(0) below is needed either way.
    if (mask.rows != rect.height || mask.cols != rect.width || mask.type() != CV_8UC1) {
        mask.create(rect.height, rect.width, CV_8UC1);
    }
    mask.setTo(0);
    // Moves the corners into mask coordinates. Area and perimeter do not change under the shift.
    for (cv::Point& p : corners) p -= offset;
    if (!corners.empty()) cv::fillConvexPoly(mask, corners, cv::Scalar(255), cv::LINE_8, 0);
    if (ratio) {
        // The 0.1 floor keeps the ratio finite for collinear corners: (0,0), (2,0), (4,0) have
        // area 0 and closed perimeter 8, which gives 80.
        const double area = corners.empty() ? 0.0 : std::abs(cv::contourArea(corners));
        const double perimeter = corners.empty() ? 0.0 : cv::arcLength(corners, true);
        *ratio = perimeter / std::max(0.1, area);
    }
}

// Takes p2 as origin and solves l0*(p0-p2) + l1*(p1-p2) = point-p2; l2 is what is left to 1. With
// p0 = (1,0,0), p1 = (0,1,0), p2 = (0,0,0), the point (0.25,0.25,0) gives (0.25, 0.25, 0.5). A
// point in the plane but outside the triangle is accepted and gets a negative coordinate.
cv::Point3_<float> findBarycentricCoordinates(const std::vector<cv::Point3_<float>>& vertices,
                                              const std::vector<size_t>& face, const cv::Point3_<float>& point) {
    const size_t dim = 3;
    CHECK(face.size() == dim);
    for (size_t corner : face) CHECK_LT(corner, vertices.size());
    const cv::Point3_<float>& p0 = vertices[face[0]];
    const cv::Point3_<float>& p1 = vertices[face[1]];
    const cv::Point3_<float>& p2 = vertices[face[2]];
    const cv::Point3_<float> c0 = p0 - p2, c1 = p1 - p2, rhs = point - p2;
    cv::Mat A = (cv::Mat_<float>(3, 2) << c0.x, c1.x, c0.y, c1.y, c0.z, c1.z);
    cv::Mat b = (cv::Mat_<float>(3, 1) << rhs.x, rhs.y, rhs.z);
    cv::Mat x;
    // Three equations for two unknowns. SVD gives the least-squares answer and still returns one
    // when the triangle is degenerate and the columns are dependent.
    cv::solve(A, b, x, cv::DECOMP_SVD);
    const float l0 = x.at<float>(0), l1 = x.at<float>(1);
    const float l2 = static_cast<float>(1.0 - double(l0) - double(l1));
    const cv::Point3_<float> result(l0, l1, l2);

    // Rebuilds the point from the coordinates. They sum to 1, so the rebuilt point lies in the
    // triangle's plane and the remaining distance is how far the input is off it, in mesh units.
    cv::Point3_<double> q(0, 0, 0);
    q += cv::Point3_<double>(p0 * l0);
    q += cv::Point3_<double>(p1 * l1);
    q += cv::Point3_<double>(p2 * l2);
    const cv::Point3_<double> d = q - cv::Point3_<double>(point);
    if (std::sqrt(d.dot(d)) <= 0.1) return result;

    // Only the failing case gets here. CV_Assert(false) throws after the logging, so the return
    // behind it is not reached.
    const cv::Point3_<float> normal = computeFaceNormal(vertices, face);
    const double length = lengthOf(normal);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Point3_<float> unit = length < static_cast<double>(1e-12f)
                                        ? cv::Point3_<float>(nan, nan, nan)
                                        : cv::Point3_<float>(float(normal.x / length), float(normal.y / length),
                                                             float(normal.z / length));
    const double angle = std::acos(unit.dot(point - p0) / lengthOf(point)) * 180.0 / CV_PI;
    LOG(INFO) << "face normal: " << normal << std::endl;
    LOG(INFO) << "does belong to the plane (angle): " << angle << std::endl;
    LOG(INFO) << "does belong to the plane (distance): " << (unit.dot(point) - unit.dot(p0)) << std::endl;
    LOG(INFO) << "face area: " << 0.5 * lengthOf((p1 - p0).cross(p2 - p0)) << std::endl;
    LOG(INFO) << "barycentric coordinates:" << std::endl;
    LOG(INFO) << p0 << " " << p1 << " " << p2 << std::endl;
    LOG(INFO) << point << std::endl;
    LOG(INFO) << q << std::endl;
    LOG(INFO) << result << std::endl;
    CV_Assert(false);
    return result;
}

// Sorting puts the incidences of one edge next to each other, so the length of a run is the number
// of faces on that edge. A tetrahedron gives 12 incidences in 6 runs of 2; a lone triangle gives
// runs of 1 and fails at the first. An empty face list counts as watertight.
bool isMeshWatertight(const std::vector<std::vector<size_t>>& faces) {
    const std::vector<mesh_detail::EdgeFace> entries = mesh_detail::sortedEdgeFaces(faces);
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].a == entries[begin].a && entries[end].b == entries[begin].b) ++end;
        if (end - begin < 2) return false;
        begin = end;
    }
    return true;
}

// Splits the solid into tetrahedra from the origin to each face; parts outside the solid cancel by
// sign. det is six times a signed volume, and the tetrahedron's centre is (p0+p1+p2)/4, hence the
// 0.25 and the division by 6. For the corner tetrahedron with unit legs only the slanted face
// counts: det 1, centre (0.25,0.25,0.25), volume 1/6.
void calcCenterOfMass(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                      cv::Point3_<float>& center, float* volume) {
    float total = 0;
    cv::Point3_<float> weighted(0, 0, 0);
    for (const std::vector<size_t>& face : faces) {
        if (face.size() != 3) {
            LOG(ERROR) << "Wrong data structure!";
            continue;
        }
        for (size_t corner : face) CHECK_LT(corner, vertices.size());
        const cv::Point3_<float>& p0 = vertices[face[0]];
        const cv::Point3_<float>& p1 = vertices[face[1]];
        const cv::Point3_<float>& p2 = vertices[face[2]];
        const float det = p0.dot(p1.cross(p2));
        total += det;
        weighted += (p0 + p1 + p2) * det;
    }
    const double scale = 0.25 / double(total);
    center = cv::Point3_<float>(float(weighted.x * scale), float(weighted.y * scale), float(weighted.z * scale));
    if (volume) *volume = total / 6.0f;
}

// Either pointer may be null. A NaN coordinate loses each comparison and is passed over, except in
// the first vertex, where it stays as the starting value.
void computeBBox(const std::vector<cv::Point3_<float>>& vertices, cv::Point3_<float>* minCorner,
                 cv::Point3_<float>* maxCorner) {
    if (vertices.empty()) return;
    if (minCorner) *minCorner = vertices.front();
    if (maxCorner) *maxCorner = vertices.front();
    for (const cv::Point3_<float>& v : vertices) {
        if (minCorner) {
            if (v.x < minCorner->x) minCorner->x = v.x;
            if (v.y < minCorner->y) minCorner->y = v.y;
            if (v.z < minCorner->z) minCorner->z = v.z;
        }
        if (maxCorner) {
            if (v.x > maxCorner->x) maxCorner->x = v.x;
            if (v.y > maxCorner->y) maxCorner->y = v.y;
            if (v.z > maxCorner->z) maxCorner->z = v.z;
        }
    }
}

// ---- Mesh measures ----

float Mesh::getHeight(const cv::Vec<float, 3>& direction) const {
    if (vertices.empty()) {
        LOG(WARNING) << "empty mesh!";
        return 0;
    }
    // The direction is not normalised, so its length scales the result: z from -1 to 4 gives 5
    // along (0,0,1) and 10 along (0,0,2). lowest() is needed because min() is the smallest
    // positive float.
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const cv::Point3_<float>& v : vertices) {
        const float d = direction[0] * v.x + direction[1] * v.y + direction[2] * v.z;
        low = std::min(low, d);
        high = std::max(high, d);
    }
    const float height = high - low;
    // Fails when no projection is a number, since low and high then keep their starting values.
    CHECK(height >= 0.0f);
    return height;
}

cv::Point3_<float> Mesh::getCentroid(bool verticesOnly) const {
    // Faces must be tested for emptiness first: isMeshWatertight is true for no faces, and the
    // volume integral would then give a NaN centre.
    if (verticesOnly || faces.empty()) return vertexMean(vertices);
    if (isMeshWatertight(faces)) {
        cv::Point3_<float> center;
        calcCenterOfMass(vertices, faces, center, nullptr);
        return center;
    }
    cv::Point3_<double> sum(0, 0, 0);
    double weights = 0;
    for (const std::vector<size_t>& face : faces) {
        if (face.size() != 3) {
            LOG(ERROR) << "Wrong data structure!";
            // One face that is not a triangle drops the partial sums and falls back to the vertex
            // mean.
            return vertexMean(vertices);
        }
        for (size_t corner : face) CHECK_LT(corner, vertices.size());
        const cv::Point3_<double> p0(vertices[face[0]]), p1(vertices[face[1]]), p2(vertices[face[2]]);
        const double w = std::abs((p1 - p0).dot(p2 - p0));
        sum += (p0 + p1 + p2) * w;
        weights += w;
    }
    // p0 + p1 + p2 is three times a face centre, hence the extra division by 3.
    const double scale = 1.0 / weights / 3.0;
    return cv::Point3_<float>(float(sum.x * scale), float(sum.y * scale), float(sum.z * scale));
}

void Mesh::computeBoundingBox(cv::Point3_<float>* minCorner, cv::Point3_<float>* maxCorner,
                              std::vector<cv::Point3_<float>>* corners) const {
    // computeBBox leaves its outputs alone without vertices, so these zeros become the box of an
    // empty mesh, with all eight corners at the origin.
    cv::Point3_<float> low(0, 0, 0), high(0, 0, 0);
    computeBBox(vertices, &low, &high);
    if (minCorner) *minCorner = low;
    if (maxCorner) *maxCorner = high;
    if (!corners) return;
    corners->clear();
    const cv::Point3_<float> span = high - low;
    // Corner number is 4*ix + 2*iy + iz: corner 0 is the low corner, 7 the high one, and 5 is
    // (high.x, low.y, high.z).
    for (int ix = 0; ix < 2; ++ix) {
        for (int iy = 0; iy < 2; ++iy) {
            for (int iz = 0; iz < 2; ++iz) {
                corners->emplace_back(low.x + span.x * ix, low.y + span.y * iy, low.z + span.z * iz);
            }
        }
    }
}

// Adds the normals of the faces around the vertex and normalises, so longer face normals weigh
// more. Unit normals (0,0,1) and (1,0,0) give about (0.707, 0, 0.707).
cv::Point3_<float> Mesh::computeVertexNormal(const std::vector<cv::Point3_<float>>& faceNormals,
                                             size_t vertexIndex) const {
    CV_Assert(vertexIndex < vertices.size());
    if (vertexIndex >= vertex2faces.size()) CV_Assert(vertex2faces.size() == vertices.size());
    // Logs the index first, because the assertion's message does not contain it.
    if (vertex2faces[vertexIndex].empty()) LOG(INFO) << vertexIndex << std::endl;
    CV_Assert(!vertex2faces[vertexIndex].empty());
    cv::Point3_<double> normal(0, 0, 0);
    for (size_t face : vertex2faces[vertexIndex]) {
        CV_Assert(face < faceNormals.size());
        normal += cv::Point3_<double>(faceNormals[face]);
    }
    const double length = cv::norm(normal);
    // A very short sum is only logged; the assertion below raises for a sum of exactly zero, when
    // the normals cancel.
    if (length <= static_cast<double>(1e-12f)) {
        for (size_t face : vertex2faces[vertexIndex]) LOG(INFO) << faceNormals[face] << std::endl;
    }
    CV_Assert(cv::norm(normal) > 0);
    return cv::Point3_<float>(float(normal.x / length), float(normal.y / length), float(normal.z / length));
}

}  // namespace korvilan
