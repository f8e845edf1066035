// The closest point of a triangle mesh to a query point, and the face that holds it.
//
// One finder is built per mesh and then queried, often from many threads at once: queries
// are const and keep their working data local. The finder copies no geometry; the vertex
// and face lists it was built over must outlive it and must not change while it is used.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace flann {
template <class T>
struct L2;
template <typename Distance>
class KDTreeSingleIndex;
}  // namespace flann

// Mode 1 (kd-tree): the nearest vertex (by a scan when the tree's float distances overflow),
// then the faces around it; the answer is the closest point of those faces, not always of the
// whole mesh. Mode 2 (voxel grid): candidate faces precomputed per cell of a grid over the
// vertex box. Any other mode: every face.
struct ClosestPointFinderParams {
    int32_t mode = 1;
    // Voxel grid only: the starting distance of every cell, which bounds how far candidate
    // faces spread; the other modes never limit the distance of an answer.
    float maxDistance = std::numeric_limits<float>::max();
    size_t voxelBudget = 100000;  // voxel grid only: about this many cells
    bool verbose = true;          // voxel grid only: log the grid's dimensions
};

class ClosestPointFinder {
public:
    using KdTree = flann::KDTreeSingleIndex<flann::L2<float>>;

    // Stores the references and builds the mode's structure. A face index past the vertices
    // fails the check "vertexIndex < vertices.size()". Voxel grid: no vertices raise
    // the cv::Exception "!vertices.empty()"; a box with an infinite or NaN side fails a check.
    ClosestPointFinder(const std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<std::vector<size_t>>& faces, const ClosestPointFinderParams& params);
    ~ClosestPointFinder();
    ClosestPointFinder(const ClosestPointFinder&) = delete;
    ClosestPointFinder& operator=(const ClosestPointFinder&) = delete;

    // The closest surface point; `faceIndex` (null: not wanted) gets its face. A query with a
    // NaN coordinate, or one for which no face is found (a nearest vertex in no face, an empty
    // cell, no faces, no distance below the largest float as for an infinite coordinate
    // outside the voxel grid, which clamps queries into its box), gives (NaN, NaN, NaN) and
    // faces.size(). Equally near faces: the lowest index wins. A face of other than three
    // corners fails a check when it is measured.
    cv::Point3_<float> getClosestPoint(const cv::Point3_<float>& point, size_t* faceIndex) const;

    // Voxel grid: the centre of cell (i, j, k), bboxMin + voxelSize (i + 0.5, j + 0.5, k + 0.5),
    // and its index (i (ny + 1) + j) (nz + 1) + k in 64 bits.
    cv::Point3_<float> getVoxelCenter(const cv::Point3_<int>& voxel) const;
    int64_t getVoxelIndex(const cv::Point3_<int>& voxel) const;

    // The two builders, run by the constructor only.
    void initFast();
    void initFull();

    const std::vector<cv::Point3_<float>>& vertices;
    const std::vector<std::vector<size_t>>& faces;
    const ClosestPointFinderParams params;

    // Voxel grid: candidate faces per cell, the vertex box, the cell edge and (nx, ny, nz);
    // the grid has nx + 1, ny + 1, nz + 1 cells along x, y, z. Zero in the other modes.
    std::vector<std::vector<size_t>> voxelFaces;
    cv::Point3_<float> bboxMin{0, 0, 0};
    cv::Point3_<float> bboxMax{0, 0, 0};
    float voxelSize = 0.0f;
    int32_t gridSize[3] = {0, 0, 0};

    // Kd-tree: per vertex its faces in increasing order, and the index over the vertices
    // (leaf size 15, reordered; over the vertices without NaN, none when no vertex is left).
    std::vector<std::vector<size_t>> vertexFaces;
    std::shared_ptr<KdTree> index;

private:
    // When some vertices have a NaN coordinate, the tree is built over the others only (NaN
    // splits would send its searches astray): their positions and vertex numbers.
    std::vector<cv::Point3_<float>> treePoints_;
    std::vector<size_t> treeVertices_;

    // Fails "vertexIndex < vertices.size()" for a corner past the vertex list.
    void checkFaceIndices() const;
    // The strict-minimum search over `candidates` (face indices) for `point`.
    template <typename Candidates>
    cv::Point3_<float> searchFaces(const Candidates& candidates, const cv::Point3_<float>& point,
                                   size_t* faceIndex) const;
    cv::Point3_<int> voxelOf(const cv::Point3_<float>& point) const;
};

// The working record of one cell while the voxel grid is built.
struct VoxelInfo {
    explicit VoxelInfo(float distance);

    bool queued = false;
    float distance;                            // to the nearest candidate face so far
    std::vector<cv::Point3_<int>> neighbours;  // face-adjacent cells, at most six
    std::set<size_t> faces;                    // every face offered to the cell
    std::vector<size_t> newFaces;              // accepted since the cell was last processed
};

// Distance from `point` to the triangle `face`, whose unit normal is `normal`; `nearest`
// (null: not wanted) gets the triangle's nearest point. The point is projected into the
// triangle's plane; outside the triangle the nearest point of the edges AB, BC, CA wins, the
// earlier edge on ties. A non-finite normal (a degenerate triangle) skips the projection.
// A face of other than three corners fails the check "face.size() == 3".
float computeNearestFacePoint(const cv::Point3_<float>& point, const std::vector<cv::Point3_<float>>& vertices,
                              const std::vector<size_t>& face, const cv::Point3_<float>& normal,
                              cv::Point3_<float>* nearest);
// The same with the unit normal computed from the face.
float computeNearestFacePoint(const cv::Point3_<float>& point, const std::vector<cv::Point3_<float>>& vertices,
                              const std::vector<size_t>& face, cv::Point3_<float>* nearest);

// The unit normal of a triangle: korvilan::computeFaceNormal over its length in double;
// NaN for a degenerate triangle.
cv::Point3_<float> computeUnitFaceNormal(const std::vector<cv::Point3_<float>>& vertices,
                                         const std::vector<size_t>& face);

// True when `point`, already in the triangle's plane, lies strictly inside it: the cross
// products of each edge with the point must all agree in sign. Edges and corners are outside.
bool isInsideTriangle(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face,
                      const cv::Point3_<float>& point);
