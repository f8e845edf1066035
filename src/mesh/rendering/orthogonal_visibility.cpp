// The rectangle-intersection sweep: boxes enter and leave at their u extents, and the boxes
// active at an entry that also overlap it in v are found in an ordered set of v-intervals.
#include "mesh/rendering/orthogonal_visibility.h"

#include "foundation/check.h"
#include "mesh/rendering/occlusion_pairs.h"

#include <algorithm>
#include <functional>

UVBoundingBox::UVBoundingBox(const std::vector<cv::Point_<double>>& polygon, int index) : index(index) {
    CHECK_GE(polygon.size(), static_cast<size_t>(polygonVerticesNum));
    uMin = uMax = polygon[0].x;
    vMin = vMax = polygon[0].y;
    for (int i = 1; i < polygonVerticesNum; ++i) {
        uMin = std::min(uMin, polygon[i].x);
        uMax = std::max(uMax, polygon[i].x);
        vMin = std::min(vMin, polygon[i].y);
        vMax = std::max(vMax, polygon[i].y);
    }
}

VLineSegment::VLineSegment(const UVBoundingBox* box) : box(box), length(box->vMax - box->vMin) {}

IntervalContainerNaive::IntervalContainerNaive() : searchSegment(&searchBox) {}

void IntervalContainerNaive::insertInterval(VLineSegment* segment) {
    intervals.insert(std::upper_bound(intervals.begin(), intervals.end(), segment, IntervalComparator()), segment);
    lengths.insert(std::upper_bound(lengths.begin(), lengths.end(), segment->length, std::greater<double>()),
                   segment->length);
}

bool IntervalContainerNaive::deleteInterval(VLineSegment* segment) {
    const auto range = std::equal_range(intervals.begin(), intervals.end(), segment, IntervalComparator());
    const auto found = std::find(range.first, range.second, segment);
    if (found == range.second) return false;
    intervals.erase(found);
    const auto length = std::lower_bound(lengths.begin(), lengths.end(), segment->length, std::greater<double>());
    if (length == lengths.end() || *length != segment->length) {
        CHECK(false) << "the length of an active interval is missing";
    }
    lengths.erase(length);
    return true;
}

void IntervalContainerNaive::findIntersections(const VLineSegment* segment, std::vector<VLineSegment*>& result) {
    // No active interval is longer than the first length, so every overlap starts within it.
    searchBox.vMin = segment->box->vMin - (lengths.empty() ? 0.0 : lengths.front());
    const auto first = std::lower_bound(intervals.begin(), intervals.end(), &searchSegment, IntervalComparator());
    searchBox.vMin = segment->box->vMax;
    const auto last = std::upper_bound(first, intervals.end(), &searchSegment, IntervalComparator());
    for (auto it = first; it != last; ++it) {
        const UVBoundingBox& other = *(*it)->box;
        if (!(other.vMin >= segment->box->vMax) && !(segment->box->vMin >= other.vMax)) result.push_back(*it);
    }
}

void computeOrthogonalVisibility(const std::vector<cv::Point3_<float>>& vertices_camera,
                                 const std::vector<std::vector<size_t>>& faces,
                                 std::vector<size_t>& visibilityAccumulator,
                                 const std::vector<bool>* alreadyCulledVertices) {
    CHECK_EQ(visibilityAccumulator.size(), faces.size());
    mesh_detail::ViewFaces view = mesh_detail::prepareViewFaces(vertices_camera, faces, alreadyCulledVertices);

    const size_t kept = view.triangles.size();
    std::vector<UVBoundingBox> boxes;
    boxes.reserve(kept);
    for (size_t k = 0; k < kept; ++k) boxes.emplace_back(view.triangles[k], static_cast<int>(k));
    std::vector<VLineSegment> segments;
    segments.reserve(kept);
    for (const UVBoundingBox& box : boxes) segments.emplace_back(&box);
    std::vector<UCoordinateEvent> events;
    events.reserve(2 * kept);
    for (size_t k = 0; k < kept; ++k) {
        events.push_back({true, boxes[k].uMin, &segments[k]});
        events.push_back({false, boxes[k].uMax, &segments[k]});
    }
    // The events in increasing u, in one sort. At equal u every start comes before every end:
    // boxes are closed in u, so a box that starts where another ends is compared with it
    // whichever face comes first. Starts of equal u keep their face order.
    std::stable_sort(events.begin(), events.end(), [](const UCoordinateEvent& a, const UCoordinateEvent& b) {
        if (a.u != b.u) return UCoordinateEventComparator()(b, a);
        return a.isStart && !b.isStart;
    });

    IntervalContainerNaive active;
    std::vector<VLineSegment*> overlapping;
    for (const UCoordinateEvent& event : events) {
        if (!event.isStart) {
            active.deleteInterval(event.segment);
            continue;
        }
        overlapping.clear();
        active.findIntersections(event.segment, overlapping);
        const size_t k = static_cast<size_t>(event.segment->box->index);
        for (const VLineSegment* other : overlapping) {
            mesh_detail::decideOcclusionPair(view, faces, k, static_cast<size_t>(other->box->index));
        }
        active.insertInterval(event.segment);
    }

    for (size_t k = 0; k < kept; ++k) {
        if (!view.hidden[k]) ++visibilityAccumulator[static_cast<size_t>(view.faceNotCulledIndex2initialIndex[k])];
    }
}
