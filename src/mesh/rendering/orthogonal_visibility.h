// Per-view visibility of mesh faces under an orthographic projection along the camera's z
// axis (larger z is farther), by a sweep over the projected triangles' bounding boxes: only
// faces whose boxes overlap are compared, in 2D and then by depth.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Adds 1 to `visibilityAccumulator` (one counter per face) for every face that the view sees:
// a triangle facing the viewer (normal z < 0) that no other such triangle hides. Not counted:
// faces facing away or degenerate, faces whose corners are all flagged in
// `alreadyCulledVertices` (null: none; else one flag per vertex), faces with a non-finite
// coordinate. Pairs whose projections overlap hide the farther face, or both when they pierce
// or cross each other's planes; boxes are closed in u and open in v. An accumulator or flags of the wrong length, a corner past
// the vertices or a counted face that is not a triangle fail checks before anything changes.
PLENMOR_EXPORT void computeOrthogonalVisibility(const std::vector<cv::Point3_<float>>& vertices_camera,
                                                const std::vector<std::vector<size_t>>& faces,
                                                std::vector<size_t>& visibilityAccumulator,
                                                const std::vector<bool>* alreadyCulledVertices = nullptr);

// The box of a projected triangle in (u, v) = (x, y), and the kept face it belongs to.
struct UVBoundingBox {
    static constexpr int polygonVerticesNum = 3;

    double uMin = 0, vMin = 0, uMax = 0, vMax = 0;
    int index = -1;

    UVBoundingBox() = default;
    // Over the first polygonVerticesNum points; fewer points fail a check.
    UVBoundingBox(const std::vector<cv::Point_<double>>& polygon, int index);
};

// The v-interval of a box, with its length vMax - vMin.
struct VLineSegment {
    const UVBoundingBox* box = nullptr;
    double length = 0;

    VLineSegment() = default;
    explicit VLineSegment(const UVBoundingBox* box);
};

// A box entering (at uMin) or leaving (at uMax) the sweep.
struct UCoordinateEvent {
    bool isStart;
    double u;
    VLineSegment* segment;
};

// Heap order that yields the smallest u first; only u is compared.
struct UCoordinateEventComparator {
    bool operator()(const UCoordinateEvent& a, const UCoordinateEvent& b) const { return a.u > b.u; }
};

// Segments by the vMin of their boxes.
struct IntervalComparator {
    bool operator()(const VLineSegment* a, const VLineSegment* b) const { return a->box->vMin < b->box->vMin; }
};

// The active v-intervals of the sweep, ordered by vMin, with their lengths longest first, so
// that every interval overlapping a given one lies within a window of vMin values. Both are
// sorted arrays: the active set of a sweep is small, and contiguous search beats tree nodes.
class IntervalContainerNaive {
public:
    IntervalContainerNaive();
    IntervalContainerNaive(const IntervalContainerNaive&) = delete;
    IntervalContainerNaive& operator=(const IntervalContainerNaive&) = delete;

    void insertInterval(VLineSegment* segment);
    // Removes this very segment; false, changing nothing, when it is not held. A length that
    // is missing fails the check "false".
    bool deleteInterval(VLineSegment* segment);
    // Appends every held segment whose open v-interval overlaps the given one's.
    void findIntersections(const VLineSegment* segment, std::vector<VLineSegment*>& result);

private:
    UVBoundingBox searchBox;
    VLineSegment searchSegment;
    std::vector<VLineSegment*> intervals;  // by IntervalComparator, equal ones in insertion order
    std::vector<double> lengths;           // descending
};
