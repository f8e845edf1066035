// Point-to-triangle distances and the kd-tree and brute-force queries of the finder.
// Based on: Muja, Lowe. Scalable Nearest Neighbor Algorithms for High Dimensional Data. 2014
// (FLANN's single kd-tree for the nearest vertex).
#include "fitting/closest_point/closest_point_finder.h"

#include "core/mesh/mesh.h"
#include "foundation/check.h"

#include <flann/flann.hpp>

#include <algorithm>
#include <cmath>

namespace {

using P3 = cv::Point3_<float>;

constexpr size_t kLeafSize = 15;

P3 nanPoint() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return P3(nan, nan, nan);
}

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

float distance(const P3& a, const P3& b) {
    const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y), dz = double(a.z) - double(b.z);
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// The point of segment [a, b] nearest to q, and its distance to p.
float nearestEdgePoint(const P3& a, const P3& b, const P3& q, const P3& p, P3& e) {
    const P3 ab = b - a;
    const float length = distance(a, b);
    if (!(length > 0.0f)) {
        e = a;  // a zero-length edge is its end point
    } else {
        const P3 d = ab / length;
        float t = (q - a).dot(d);
        // Written so that a NaN parameter lands on the first end.
        if (!(t > 0.0f)) t = 0.0f;
        if (t > length) t = length;
        e = a + d * t;
    }
    return distance(e, p);
}

// The first vertex nearest to `point` by squared distances in double, or vertices.size()
// when no distance is finite: for queries whose float distances overflow in the tree.
size_t nearestVertexByScan(const std::vector<P3>& vertices, const P3& point) {
    size_t nearest = vertices.size();
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < vertices.size(); ++i) {
        const double dx = double(vertices[i].x) - point.x, dy = double(vertices[i].y) - point.y,
                     dz = double(vertices[i].z) - point.z;
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < best) best = d, nearest = i;
    }
    return nearest;
}

}  // namespace

cv::Point3_<float> computeUnitFaceNormal(const std::vector<cv::Point3_<float>>& vertices,
                                         const std::vector<size_t>& face) {
    const P3 n = korvilan::computeFaceNormal(vertices, face);
    const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
    return P3(float(n.x / length), float(n.y / length), float(n.z / length));
}

bool isInsideTriangle(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face,
                      const cv::Point3_<float>& point) {
    const P3& a = vertices[face[0]];
    const P3& b = vertices[face[1]];
    const P3& c = vertices[face[2]];
    const P3 c0 = (b - a).cross(point - a);
    const P3 c1 = (c - b).cross(point - b);
    const P3 c2 = (a - c).cross(point - c);
    return c0.dot(c1) > 0.0f && c0.dot(c2) > 0.0f;
}

float computeNearestFacePoint(const cv::Point3_<float>& point, const std::vector<cv::Point3_<float>>& vertices,
                              const std::vector<size_t>& face, const cv::Point3_<float>& normal,
                              cv::Point3_<float>* nearest) {
    CHECK(face.size() == 3);
    const P3& a = vertices[face[0]];
    const P3& b = vertices[face[1]];
    const P3& c = vertices[face[2]];
    // A degenerate triangle has no plane: its edges are searched from the point itself.
    const bool planar = std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z);
    const P3 q = planar ? point - normal * (point - a).dot(normal) : point;
    if (planar && isInsideTriangle(vertices, face, q)) {
        if (nearest != nullptr) *nearest = q;
        return distance(q, point);
    }
    P3 best;
    float bestDistance = nearestEdgePoint(a, b, q, point, best);
    P3 e;
    float d = nearestEdgePoint(b, c, q, point, e);
    if (bestDistance > d) bestDistance = d, best = e;
    d = nearestEdgePoint(c, a, q, point, e);
    if (bestDistance > d) bestDistance = d, best = e;
    if (nearest != nullptr) *nearest = best;
    return bestDistance;
}

float computeNearestFacePoint(const cv::Point3_<float>& point, const std::vector<cv::Point3_<float>>& vertices,
                              const std::vector<size_t>& face, cv::Point3_<float>* nearest) {
    return computeNearestFacePoint(point, vertices, face, computeUnitFaceNormal(vertices, face), nearest);
}

VoxelInfo::VoxelInfo(float distance) : distance(distance) { neighbours.reserve(6); }

ClosestPointFinder::ClosestPointFinder(const std::vector<cv::Point3_<float>>& vertices,
                                       const std::vector<std::vector<size_t>>& faces,
                                       const ClosestPointFinderParams& params)
    : vertices(vertices), faces(faces), params(params) {
    if (params.mode == 1) {
        initFast();
    } else if (params.mode == 2) {
        initFull();
    } else {
        checkFaceIndices();
    }
}

void ClosestPointFinder::checkFaceIndices() const {
    for (const std::vector<size_t>& face : faces) {
        for (const size_t vertexIndex : face) CHECK(vertexIndex < vertices.size());
    }
}

ClosestPointFinder::~ClosestPointFinder() = default;

void ClosestPointFinder::initFast() {
    vertexFaces.assign(vertices.size(), {});
    for (size_t f = 0; f < faces.size(); ++f) {
        for (const size_t vertexIndex : faces[f]) {
            CHECK(vertexIndex < vertices.size());
            std::vector<size_t>& list = vertexFaces[vertexIndex];
            if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
        }
    }
    index.reset();
    treePoints_.clear();
    treeVertices_.clear();
    const std::vector<P3>* tree = &vertices;
    if (std::any_of(vertices.begin(), vertices.end(), hasNan)) {
        for (size_t i = 0; i < vertices.size(); ++i) {
            if (hasNan(vertices[i])) continue;
            treePoints_.push_back(vertices[i]);
            treeVertices_.push_back(i);
        }
        tree = &treePoints_;
    }
    if (tree->empty()) return;
    // FLANN reads through a non-const pointer but, with reordering, builds over its own copy.
    flann::Matrix<float> points(const_cast<float*>(&(*tree)[0].x), tree->size(), 3);
    index = std::make_shared<KdTree>(points, flann::KDTreeSingleIndexParams(kLeafSize, true));
    index->buildIndex();
}

template <typename Candidates>
cv::Point3_<float> ClosestPointFinder::searchFaces(const Candidates& candidates, const cv::Point3_<float>& point,
                                                   size_t* faceIndex) const {
    P3 best = nanPoint();
    size_t bestFace = faces.size();
    float bestDistance = std::numeric_limits<float>::max();
    for (const size_t f : candidates) {
        P3 nearest;
        const float d = computeNearestFacePoint(point, vertices, faces[f], computeUnitFaceNormal(vertices, faces[f]),
                                                &nearest);
        if (d < bestDistance) {
            bestDistance = d;
            best = nearest;
            bestFace = f;
        }
    }
    if (faceIndex != nullptr) *faceIndex = bestFace;
    return best;
}

namespace {

// Face indices 0 .. count - 1 without a list.
struct AllFaces {
    size_t count;
    struct Iterator {
        size_t i;
        size_t operator*() const { return i; }
        Iterator& operator++() { return ++i, *this; }
        bool operator!=(const Iterator& other) const { return i != other.i; }
    };
    Iterator begin() const { return {0}; }
    Iterator end() const { return {count}; }
};

}  // namespace

cv::Point3_<float> ClosestPointFinder::getClosestPoint(const cv::Point3_<float>& point, size_t* faceIndex) const {
    if (hasNan(point)) {
        if (faceIndex != nullptr) *faceIndex = faces.size();
        return nanPoint();
    }
    if (params.mode == 1) {
        if (!index) {  // no vertices without NaN
            if (faceIndex != nullptr) *faceIndex = faces.size();
            return nanPoint();
        }
        // Exact single nearest neighbour (FLANN's default search: sorted, no approximation),
        // asked of the tree directly: the generic entry point opens a parallel region per call.
        const float query[3] = {point.x, point.y, point.z};
        flann::KNNSimpleResultSet<float> result(1);
        index->findNeighbors(result, query, flann::SearchParams());
        size_t nearestIndex = vertexFaces.size();
        float nearestDistance = 0.0f;
        if (result.size() >= 1) {
            result.copy(&nearestIndex, &nearestDistance, 1);
            if (!treeVertices_.empty()) nearestIndex = treeVertices_[nearestIndex];
        } else if (std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z)) {
            // Far enough for the tree's float distances to overflow: still a nearest vertex.
            nearestIndex = nearestVertexByScan(vertices, point);
        }
        // An infinite coordinate finds no vertex.
        if (nearestIndex >= vertexFaces.size()) {
            if (faceIndex != nullptr) *faceIndex = faces.size();
            return nanPoint();
        }
        return searchFaces(vertexFaces[nearestIndex], point, faceIndex);
    }
    if (params.mode == 2) {
        // Clamped into the box, max before min; the answer is for the clamped point.
        const P3 clamped(std::min(std::max(point.x, bboxMin.x), bboxMax.x),
                         std::min(std::max(point.y, bboxMin.y), bboxMax.y),
                         std::min(std::max(point.z, bboxMin.z), bboxMax.z));
        return searchFaces(voxelFaces[size_t(getVoxelIndex(voxelOf(clamped)))], clamped, faceIndex);
    }
    return searchFaces(AllFaces{faces.size()}, point, faceIndex);
}

cv::Point3_<float> ClosestPointFinder::getVoxelCenter(const cv::Point3_<int>& voxel) const {
    return P3(bboxMin.x + voxelSize * (float(voxel.x) + 0.5f), bboxMin.y + voxelSize * (float(voxel.y) + 0.5f),
              bboxMin.z + voxelSize * (float(voxel.z) + 0.5f));
}

int64_t ClosestPointFinder::getVoxelIndex(const cv::Point3_<int>& voxel) const {
    return (int64_t(voxel.x) * (int64_t(gridSize[1]) + 1) + voxel.y) * (int64_t(gridSize[2]) + 1) + voxel.z;
}

cv::Point3_<int> ClosestPointFinder::voxelOf(const cv::Point3_<float>& point) const {
    const float inverse = 1.0f / voxelSize;
    const P3 offset = point - bboxMin;
    // Points inside the box round to 0 .. gridSize; the clamp only guards rounding at the top.
    const auto cell = [&](float v, int axis) {
        const float r = std::rint(v * inverse);
        return r <= 0.0f ? 0 : r >= float(gridSize[axis]) ? gridSize[axis] : int(r);
    };
    return cv::Point3_<int>(cell(offset.x, 0), cell(offset.y, 1), cell(offset.z, 2));
}
