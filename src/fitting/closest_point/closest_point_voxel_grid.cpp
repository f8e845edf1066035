// The voxel-grid mode of the closest point finder: every face is seeded into the cell of its
// centre, then offered cell to cell (breadth first over face-adjacent cells) wherever it may
// be the nearest face of a point of the cell, that is within the cell diagonal of the cell's
// best distance so far.
#include "fitting/closest_point/closest_point_finder.h"

#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"
#include "mesh/voxel_grid.h"

#include <cmath>
#include <deque>
#include <exception>

namespace {

using P3 = cv::Point3_<float>;

constexpr size_t kParallelFaces = 256;

// The cubic cell edge that gives about `budget` cells over the box. An axis shorter than the
// edge (flat, or nearly so) holds one or two cells whatever the edge, so the cells are sized
// over the other axes instead: a zero volume must not give a zero edge, nor a thin one a
// grid far beyond the budget. A box of one point gets one cell of edge 1.
float cellEdge(const P3& extent, size_t budget) {
    const double cells = double(budget == 0 ? 1 : budget);
    const float sides[3] = {extent.x, extent.y, extent.z};
    bool sized[3] = {sides[0] > 0.0f, sides[1] > 0.0f, sides[2] > 0.0f};
    for (;;) {
        const int dimensions = int(sized[0]) + int(sized[1]) + int(sized[2]);
        if (dimensions == 0) return 1.0f;
        // The volume in float as a whole box's is; in double where float would underflow.
        float edge = dimensions == 3 ? float(std::pow(sides[2] * (sides[0] * sides[1]) / float(cells), 1.0f / 3.0f))
                                     : 0.0f;
        if (!(edge > 0.0f)) {
            double measure = 1.0;
            for (int axis = 0; axis < 3; ++axis) {
                if (sized[axis]) measure *= sides[axis];
            }
            edge = float(std::pow(measure / cells, 1.0 / dimensions));
        }
        bool thin = false;
        for (int axis = 0; axis < 3; ++axis) {
            if (sized[axis] && sides[axis] < edge) sized[axis] = false, thin = true;
        }
        if (!thin) return edge;
    }
}

}  // namespace

void ClosestPointFinder::initFull() {
    const Box<P3> box = calculateBoundingBox(vertices, 0.0f);
    checkFaceIndices();
    bboxMin = box.minCorner;
    bboxMax = box.maxCorner;
    const P3 extent = bboxMax - bboxMin;
    CHECK(std::isfinite(extent.x) && std::isfinite(extent.y) && std::isfinite(extent.z))
        << "The voxel grid needs finite vertices.";
    voxelSize = cellEdge(extent, params.voxelBudget);
    const float inverse = 1.0f / voxelSize;
    gridSize[0] = int32_t(std::rint(extent.x * inverse));
    gridSize[1] = int32_t(std::rint(extent.y * inverse));
    gridSize[2] = int32_t(std::rint(extent.z * inverse));
    const float bound = float(double(voxelSize) * std::sqrt(3.0));
    const int nx = gridSize[0], ny = gridSize[1], nz = gridSize[2];
    const size_t cellCount = size_t(nx + 1) * size_t(ny + 1) * size_t(nz + 1);
    if (params.verbose) {
        LOG(INFO) << cellCount << " " << params.voxelBudget << " [" << nx << ", " << ny << ", " << nz << "] "
                  << voxelSize;
    }

    std::vector<VoxelInfo> cells(cellCount, VoxelInfo(params.maxDistance));
    const auto distanceTo = [&](const P3& point, size_t f) {
        return computeNearestFacePoint(point, vertices, faces[f], computeUnitFaceNormal(vertices, faces[f]), nullptr);
    };

    for (size_t f = 0; f < faces.size(); ++f) {
        const P3 centre = korvilan::computeFaceCenter(vertices, faces[f]);
        // A face with a NaN corner has no cell; it can be nobody's nearest face.
        if (std::isnan(centre.x) || std::isnan(centre.y) || std::isnan(centre.z)) continue;
        const cv::Point3_<int> voxel = voxelOf(centre);
        VoxelInfo& cell = cells[size_t(getVoxelIndex(voxel))];
        const float d = distanceTo(getVoxelCenter(voxel), f);
        cell.distance = std::min(cell.distance, d);
        cell.faces.insert(f);
        cell.newFaces.push_back(f);
    }

    std::deque<cv::Point3_<int>> queue;
    for (int i = 0; i <= nx; ++i) {
        for (int j = 0; j <= ny; ++j) {
            for (int k = 0; k <= nz; ++k) {
                VoxelInfo& cell = cells[size_t(getVoxelIndex({i, j, k}))];
                cell.queued = !cell.newFaces.empty();
                if (cell.queued) queue.emplace_back(i, j, k);
                if (i > 0) cell.neighbours.emplace_back(i - 1, j, k);
                if (i < nx) cell.neighbours.emplace_back(i + 1, j, k);
                if (j > 0) cell.neighbours.emplace_back(i, j - 1, k);
                if (j < ny) cell.neighbours.emplace_back(i, j + 1, k);
                if (k > 0) cell.neighbours.emplace_back(i, j, k - 1);
                if (k < nz) cell.neighbours.emplace_back(i, j, k + 1);
            }
        }
    }

    while (!queue.empty()) {
        const cv::Point3_<int> current = queue.front();
        queue.pop_front();
        VoxelInfo& cell = cells[size_t(getVoxelIndex(current))];
        const std::vector<size_t>& newFaces = cell.newFaces;
        CHECK(!newFaces.empty()) << "Wrong data structure!";
        const int neighbourCount = int(cell.neighbours.size());
        std::exception_ptr failure;
        // Each iteration writes only its own neighbour cell; the queue is shared. A team is
        // worth starting only for a large batch of new faces.
#pragma omp parallel for schedule(static) if (newFaces.size() >= kParallelFaces)
        for (int n = 0; n < neighbourCount; ++n) {
            try {
            const cv::Point3_<int> voxel = cell.neighbours[size_t(n)];
            VoxelInfo& neighbour = cells[size_t(getVoxelIndex(voxel))];
            const P3 centre = getVoxelCenter(voxel);
            float threshold = neighbour.distance + bound;
            for (const size_t f : newFaces) {
                if (!neighbour.faces.insert(f).second) continue;
                const float d = distanceTo(centre, f);
                if (d > threshold) continue;
                neighbour.newFaces.push_back(f);
                if (d < neighbour.distance) {
                    neighbour.distance = d;
                    threshold = d + bound;
                }
            }
            if (!neighbour.queued && !neighbour.newFaces.empty()) {
                neighbour.queued = true;
#pragma omp critical(closest_point_voxel_queue)
                queue.push_back(voxel);
            }
            } catch (...) {
#pragma omp critical(closest_point_voxel_failure)
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        cell.newFaces.clear();
        cell.queued = false;
    }

    voxelFaces.assign(cellCount, {});
    for (int i = 0; i <= nx; ++i) {
        for (int j = 0; j <= ny; ++j) {
            for (int k = 0; k <= nz; ++k) {
                const size_t id = size_t(getVoxelIndex({i, j, k}));
                const VoxelInfo& voxelInfo = cells[id];
                const P3 centre = getVoxelCenter({i, j, k});
                for (const size_t f : voxelInfo.faces) {
                    const float dist = distanceTo(centre, f);
                    if (!(dist < voxelInfo.distance + bound)) continue;
                    voxelFaces[id].push_back(f);
                    CHECK(dist >= voxelInfo.distance) << "Wrong data structure! [" << i << ", " << j << ", " << k << "] "
                                              << id << " " << f << " [" << centre.x << ", " << centre.y << ", "
                                              << centre.z << "]";
                }
            }
        }
    }
}
