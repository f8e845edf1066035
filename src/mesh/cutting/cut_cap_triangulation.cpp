// Based on: de Berg, Cheong, van Kreveld, Overmars. Computational Geometry, ch. 3 (monotone
//           partition by plane sweep, triangulation of monotone polygons). 2008
#include "mesh/cutting/cut_cap_triangulation.h"

#include "foundation/check.h"
#include "mesh/cutting/cap_triangulation_improvement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Meshing {
namespace {

// cross(p - a, b - p): positive for a left turn a -> p -> b.
inline double turn(const CutPoint& a, const CutPoint& p, const CutPoint& b) {
    // Each difference is taken in double before multiplying, so nearly collinear points lose less
    // to cancellation than they would in single precision. Both chain tests and type tests depend
    // on the sign.
    return (double(p.x) - a.x) * (double(b.y) - p.y) - (double(p.y) - a.y) * (double(b.x) - p.x);
}

// Fills the gap with the last entry, so the status has no meaningful order. That is enough because
// lookups scan the whole list instead of searching by x.
inline void removeFromStatus(std::vector<int>& status, int spot) {
    status[spot] = status.back();
    status.pop_back();
}

// Cuts the loop through u and h into two: ... u -> h ... and ... B -> A ..., A and B being new
// copies of u and h. `upward` selects the sweep's type rules for h and B.
bool addCut(std::vector<CutPoint>& points, std::vector<int>& order, int u, int h, bool upward) {
    // Both links are followed below without another test, so an unlinked end is refused before
    // anything has been changed.
    if (points[u].next < 0 || points[h].prev < 0) {
        LOG(ERROR) << "Failed!";
        return false;
    }
    // A gets index n and B gets n + 1. With 8 points, u = 5 and h = 2, A is 8 and B is 9; one loop
    // then runs 5 -> 2 and the other 9 -> 8. The point h keeps its old next, so a status entry for
    // the edge starting at h stays valid, while the edge that used to leave u now starts at A.
    const int n = int(points.size());
    CutPoint a = points[u];
    a.prev = n + 1;
    CutPoint b = points[h];
    b.next = n;
    points.push_back(a);
    order.push_back(n);
    points.push_back(b);
    order.push_back(n + 1);
    // The old neighbours are redirected while u.next and h.prev still name them; the two
    // assignments that follow overwrite those links.
    points[points[u].next].prev = n;
    points[points[h].prev].next = n + 1;
    points[u].next = h;
    points[h].prev = u;
    // The cut leaves a split or merge point with one neighbour above and one below in both loops,
    // so both copies become regular.
    points[u].type = points[n].type = CutPoint::REGULAR;
    // These references are taken only after the two push_back calls, which may move the array.
    CutPoint& hp = points[h];
    CutPoint& bp = points[n + 1];
    // Going upward, h lies below u, so both copies of h gain a neighbour above. A merge point had
    // both neighbours below and becomes regular twice. A start point needs no change, since its
    // copies still have both neighbours above.
    if (upward) {
        if (hp.type == CutPoint::MERGE) {
            hp.type = bp.type = CutPoint::REGULAR;
        } else if (hp.type == CutPoint::REGULAR) {
            // h keeps its next and gains u above. If next is below, h stays regular and B, between
            // the old prev above and A above, becomes a start. If next is above, h is the start
            // and B stays regular.
            if (points[hp.next].y <= hp.y) {
                bp.type = CutPoint::START;
            } else {
                hp.type = CutPoint::START;
                bp.type = CutPoint::REGULAR;
            }
        }
    } else if (hp.type == CutPoint::REGULAR) {
        // Mirror case with the cut arriving from below: the copy left with both neighbours below
        // becomes the end of its piece, and the other stays regular.
        if (hp.y > points[hp.next].y) {
            hp.type = CutPoint::END;
            bp.type = CutPoint::REGULAR;
        } else {
            bp.type = CutPoint::END;
        }
    }
    return true;
}

// Removes the status edge that ends at `point`; false (with `message` logged) when none does.
bool removeEdgeEndingAt(const std::vector<CutPoint>& points, std::vector<int>& status, int point,
                        const char* message) {
    const int spot = getNextSpot(points, status, point);
    if (spot < 0) {
        LOG(ERROR) << message;
        return false;
    }
    removeFromStatus(status, spot);
    return true;
}

// Replaces the status edge that ends at `point` by the one starting there.
bool continueEdgeAt(std::vector<CutPoint>& points, std::vector<int>& status, int point) {
    const int spot = getNextSpot(points, status, point);
    if (spot < 0) {
        LOG(ERROR) << "Failed at regular node";
        return false;
    }
    // The entry is replaced in place because the boundary simply continues through this point. The
    // point becomes its own anchor, being the latest one the sweep has met beside the new edge.
    status[spot] = point;
    points[point].anchor = point;
    return true;
}

// The status edge beside `point` on the given side takes it as its anchor; its former anchor
// is returned through `former` when given.
bool anchorBeside(std::vector<CutPoint>& points, const std::vector<int>& status, int point, int direction,
                  int* former) {
    const int e = GetLeftIndex(points, status, point, direction);
    if (e < 0) {
        LOG(ERROR) << "Failed!";
        return false;
    }
    // The former anchor is read before it is overwritten, since a split or merge point needs it as
    // the far end of its cut.
    if (former) *former = points[e].anchor;
    points[e].anchor = point;
    return true;
}

// A cut from `point` to the anchor of the edge beside it; the new copy of `point` starts an
// edge of the status.
bool cutToAnchor(std::vector<CutPoint>& points, std::vector<int>& order, std::vector<int>& status, int point,
                 int direction) {
    int h = -1;
    if (!anchorBeside(points, status, point, direction, &h)) return false;
    if (!addCut(points, order, point, h, direction > 0)) return false;
    // addCut appends A and then B, so A is second from the end. A now owns the edge that left
    // `point` before the cut, and that edge has to be in the status for later points to find it.
    const int a = int(points.size()) - 2;
    status.push_back(a);
    points[a].anchor = a;
    return true;
}

void emitTriangle(const std::vector<CutPoint>& points, int first, int second, int third, bool counterClockwise,
                  std::vector<std::vector<size_t>>& triangles) {
    // Swapping two corners reverses the winding. Going through vertexIndex also makes the copies
    // created by cuts refer to the same mesh vertex again, so pieces join along their cuts.
    if (!counterClockwise) std::swap(first, second);
    triangles.push_back(
        {size_t(points[first].vertexIndex), size_t(points[second].vertexIndex), size_t(points[third].vertexIndex)});
}

}  // namespace

// Recurses into the lower part and loops on the upper one; a range with first >= last is left
// alone. For heights 3, 1, 2 the pivot is 1: the first pass gives 1, 3, 2, and the loop then sorts
// the last two.
void SortPoints(const std::vector<CutPoint>& points, std::vector<int>& order, int first, int last) {
    while (first < last) {
        const float pivot = points[order[(first + last) / 2]].y;
        int i = first, j = last;
        while (i <= j) {
            while (points[order[i]].y < pivot) ++i;
            while (points[order[j]].y > pivot) --j;
            // Entries equal to the pivot are swapped too, and both indices move on. This
            // guarantees progress when many heights are equal.
            if (i <= j) {
                std::swap(order[i], order[j]);
                ++i;
                --j;
            }
        }
        if (first < j) SortPoints(points, order, first, j);
        first = i;
    }
}

void fixPoints(std::vector<CutPoint>& points, const std::vector<int>& order) {
    if (order.size() <= 1) return;
    const float range = points[order.back()].y - points[order.front()].y;
    // The step follows the height range, so a range of 50 gives about 5e-5, with a floor for flat
    // or tiny loops.
    const float eps = std::max(static_cast<float>(double(range) * 1e-6), 1.1920929e-7f);
    for (size_t k = 1; k < order.size(); ++k) {
        // The comparison uses the predecessor's height after any raise, so a run of ties climbs
        // step by step and a raised point cannot overtake the next one. Only the loop points move;
        // the mesh vertices keep their heights.
        const float below = points[order[k - 1]].y;
        float& y = points[order[k]].y;
        if (y > below) continue;
        y = below + eps;
        // Far from the origin eps can be below the float spacing: take the next float up.
        if (!(y > below)) y = std::nextafter(below, std::numeric_limits<float>::infinity());
    }
}

void determinePointsTypes(std::vector<CutPoint>& points) {
    for (CutPoint& p : points) {
        const CutPoint& a = points[p.prev];
        const CutPoint& b = points[p.next];
        // The fill lies to the right of the loop, so a left turn is a reflex corner. For p = (1,
        // 0) between a = (0, 1) and b = (2, 1) the turn is 2, giving SPLIT; with a and b exchanged
        // it is -2, giving START. Heights should already be distinct, so this has to follow
        // fixPoints.
        const bool left = turn(a, p, b) > 0;
        if (p.y > a.y && p.y < b.y) {
            p.type = CutPoint::REGULAR;
        } else if (p.y > a.y && p.y > b.y) {
            p.type = left ? CutPoint::MERGE : CutPoint::END;
        } else if (p.y <= a.y && p.y > b.y) {
            p.type = CutPoint::REGULAR;
        } else if (p.y <= a.y && p.y < b.y) {
            p.type = left ? CutPoint::SPLIT : CutPoint::START;
        }
    }
}

void addCutThickness(std::vector<CutPoint>& points, std::vector<cv::Point3_<float>>& vertices,
                     std::vector<std::vector<size_t>>& faces, float thickness) {
    LOG(INFO) << "Add cut thickness " << thickness << "...";
    std::vector<bool> visited(points.size(), false);
    for (size_t start = 0; start < points.size(); ++start) {
        if (visited[start]) continue;
        LOG(INFO) << "Processing contour starting in #" << start;
        std::vector<int> loop;
        // Follows next until it returns to a visited point, so the ring is gathered in loop order
        // and later starts on it are skipped.
        for (int p = int(start); !visited[p]; p = points[p].next) {
            visited[p] = true;
            loop.push_back(p);
        }
        const size_t length = loop.size();
        LOG(INFO) << "Contour size is: " << length;
        // One vertex is appended per loop point, so the copy of loop[k] has index e0 + k. The
        // faces below can therefore name the next copy before it has been added.
        const size_t e0 = vertices.size();
        for (size_t k = 0; k < length; ++k) {
            const size_t vp = size_t(points[loop[k]].vertexIndex);
            const size_t vq = size_t(points[points[loop[k]].next].vertexIndex);
            // Two triangles wall each loop edge, and the modulo closes the ring. With 4 points, e0
            // = 100 and k = 3, they are {v3, v0, 103} and {v0, 100, 103}.
            faces.push_back({vp, vq, e0 + k});
            faces.push_back({vq, e0 + (k + 1) % length, e0 + k});
            cv::Point3_<float> moved = vertices[vp];
            moved.z += thickness;
            vertices.push_back(moved);
        }
        // Done in a second pass because the last wall quad still needs the original vertex of the
        // first point. The points' x and y stay valid, as the copies move only along z.
        for (size_t k = 0; k < length; ++k) points[loop[k]].vertexIndex = int(e0 + k);
    }
}

int getNextSpot(const std::vector<CutPoint>& points, const std::vector<int>& status, int point) {
    for (size_t k = 0; k < status.size(); ++k) {
        if (points[status[k]].next == point) return int(k);
    }
    return -1;
}

// `direction` flips both the side test and the sense of nearest. For edges at x = 1 and x = 3 and
// a point at x = 5, direction +1 returns the edge at 3. The tests are strict, so an edge passing
// exactly through the point does not count.
int GetLeftIndex(const std::vector<CutPoint>& points, std::vector<int> status, int point, int direction) {
    const float px = points[point].x, py = points[point].y;
    float best = -1e30f * float(direction);
    int result = -1;
    for (int s : status) {
        const CutPoint& a = points[s];
        const CutPoint& e = points[a.next];
        // An edge that does not reach the point's height only causes a warning; it still competes
        // with its x extrapolated along the line.
        if (py > a.y && py > e.y) {
            LOG(WARNING) << "up";
        } else if (py < a.y && py < e.y) {
            LOG(WARNING) << "down";
        }
        // Interpolates the edge at height py: from (0, 0) to (4, 8) with py = 2, x is 1. The
        // division relies on the two ends having different heights, which fixPoints arranges.
        const float x = a.x + (py - a.y) * (e.x - a.x) / (e.y - a.y);
        const bool nearer = direction > 0 ? (x < px && x > best) : (x > px && x < best);
        if (nearer) {
            best = x;
            result = s;
        }
    }
    if (result < 0) LOG(WARNING) << "!";
    return result;
}

// The status holds starts of edges that rise along next, meaning those with the fill on their
// right. Each carries as anchor the point a later split should cut down to. `order` must be sorted
// by height and the types set beforehand.
bool addSplitCuts(std::vector<CutPoint>& points, std::vector<int>& order) {
    std::vector<int> status;
    // The count is fixed before the loop because cuts append copies to both arrays. Those copies
    // are not swept here; cutToAnchor enters the one whose edge matters.
    const size_t count = points.size();
    for (size_t pos = 0; pos < count; ++pos) {
        const int u = order[pos];
        switch (points[u].type) {
            case CutPoint::START:
                status.push_back(u);
                points[u].anchor = u;
                break;
            case CutPoint::END:
                if (!removeEdgeEndingAt(points, status, u, "Failed at end node")) return false;
                break;
            case CutPoint::REGULAR:
                // A rising edge is a left border and replaces its predecessor in the status.
                // Otherwise the point is on a right border, and the nearest edge to its left
                // remembers it as anchor.
                if (points[u].y < points[points[u].next].y) {
                    if (!continueEdgeAt(points, status, u)) return false;
                } else if (!anchorBeside(points, status, u, +1, nullptr)) {
                    return false;
                }
                break;
            // The edge arriving here ends, and the fill on both sides joins above. The point then
            // becomes the anchor of the edge to its left, so a split above can be connected to it.
            case CutPoint::MERGE:
                if (!removeEdgeEndingAt(points, status, u, "Failed at merge node")) return false;
                if (!anchorBeside(points, status, u, +1, nullptr)) return false;
                break;
            case CutPoint::SPLIT:
                if (!cutToAnchor(points, order, status, u, +1)) return false;
                break;
            default:
                LOG(ERROR) << "Wrong point type!";
                return false;
        }
    }
    return true;
}

bool addMergeCuts(std::vector<CutPoint>& points, std::vector<int>& order) {
    // The first sweep appended its copies unsorted at the end of `order`, so they have to be
    // sorted in before this sweep.
    SortPoints(points, order, 0, int(order.size()) - 1);
    // The mirror image of the upward sweep: END opens an edge, START closes one, and MERGE is cut.
    // Edges here descend along next with the fill on their left in x, hence direction -1. Anchors
    // left by the first sweep do no harm, as an edge entering the status gets a fresh one.
    std::vector<int> status;
    const int count = int(points.size());
    for (int pos = count - 1; pos >= 0; --pos) {
        const int v = order[pos];
        switch (points[v].type) {
            case CutPoint::END:
                status.push_back(v);
                points[v].anchor = v;
                break;
            case CutPoint::START:
                if (!removeEdgeEndingAt(points, status, v, "Failed at end node")) return false;
                break;
            case CutPoint::REGULAR:
                if (points[v].y > points[points[v].next].y) {
                    if (!continueEdgeAt(points, status, v)) return false;
                } else if (!anchorBeside(points, status, v, -1, nullptr)) {
                    return false;
                }
                break;
            case CutPoint::SPLIT:
                if (!removeEdgeEndingAt(points, status, v, "Failed at merge node")) return false;
                if (!anchorBeside(points, status, v, -1, nullptr)) return false;
                break;
            case CutPoint::MERGE:
                if (!cutToAnchor(points, order, status, v, -1)) return false;
                break;
            default:
                LOG(ERROR) << "Wrong point type!";
                return false;
        }
    }
    return true;
}

// Every START begins one monotone piece. Two heads climb from it, a along next and b along prev,
// and the lower head is taken at each step until END. The stack holds points whose triangles are
// not settled yet. Triangles already appended remain if a later piece fails.
bool getBaseTriangulation(std::vector<CutPoint>& points, std::vector<std::vector<size_t>>& triangles,
                          bool counterClockwise) {
    const int count = int(points.size());
    const auto valid = [count](int i) { return i >= 0 && i < count; };
    for (int s = count - 1; s >= 0; --s) {
        if (points[s].type != CutPoint::START) continue;
        std::vector<int> stack{s};
        int a = points[s].next, b = points[s].prev;
        if (!valid(a) || !valid(b)) {
            LOG(ERROR) << "wrong index";
            return false;
        }
        // The lower neighbour is stacked first so that points arrive in rising height. From here
        // on, anchor is the chain mark and its sweep value is lost.
        if (points[b].y <= points[a].y) {
            stack.push_back(b);
            points[b].anchor = 2;
            b = points[b].prev;
        } else {
            stack.push_back(a);
            points[a].anchor = 1;
            a = points[a].next;
        }
        // A piece without an end point would walk for ever: it may not take more steps than
        // there are points.
        for (int steps = 0;; ++steps) {
            if (!valid(a) || !valid(b) || steps > count) {
                LOG(ERROR) << "wrong index";
                return false;
            }
            const bool onRight = points[a].y >= points[b].y;  // chain 2 runs along prev
            const int t = onRight ? b : a;
            const int chain = onRight ? 2 : 1;
            // A point on the opposite chain sees the whole stack, so it is fanned to every
            // neighbouring pair. A stack of s, p, q gives the triangles s-p-t and p-q-t, and only
            // q and t stay open.
            if (points[stack.back()].anchor != chain) {
                for (size_t k = 0; k + 1 < stack.size(); ++k) {
                    if (onRight) {
                        emitTriangle(points, stack[k + 1], stack[k], t, counterClockwise, triangles);
                    } else {
                        emitTriangle(points, stack[k], stack[k + 1], t, counterClockwise, triangles);
                    }
                }
                const int top = stack.back();
                stack.assign({top, t});
            } else {
                while (stack.size() >= 2) {
                    const int s1 = stack[stack.size() - 2], s2 = stack.back();
                    const CutPoint& p1 = points[s1];
                    const CutPoint& p2 = points[s2];
                    const double c = turn(p1, p2, points[t]);
                    // On the same chain, triangles are cut off only while the corner at s2 is not
                    // reflex. On chain 1 with s1 = (0, 0) and s2 = (-1, 1), t = (0, 2) gives -2
                    // and a triangle, while t = (-3, 2) gives 1 and stops. Collinear points give 0
                    // and still yield a triangle.
                    if (onRight ? c < 0 : c > 0) break;
                    if (onRight) {
                        emitTriangle(points, s1, s2, t, counterClockwise, triangles);
                    } else {
                        emitTriangle(points, s2, s1, t, counterClockwise, triangles);
                    }
                    stack.pop_back();
                }
                stack.push_back(t);
            }
            points[t].anchor = chain;
            // Both heads meet at the end point, and by then it has been joined to the stack, so
            // the piece is finished.
            if (points[t].type == CutPoint::END) break;
            if (onRight) {
                b = points[b].prev;
            } else {
                a = points[a].next;
            }
        }
    }
    return true;
}

bool fillHole(CutMeshPlaneModifier::Parameters params, std::vector<CutPoint>& points,
              std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
              std::vector<std::vector<size_t>>* contours, std::vector<std::vector<cv::Point_<double>>>* uvMapping,
              std::vector<bool>* surfaceFaces) {
    CHECK(!points.empty());
    const int count = int(points.size());
    for (const CutPoint& p : points) {
        // The later stages index through these links without testing them again, so bad input is
        // stopped here.
        CHECK(p.next >= 0 && p.next < count && p.prev >= 0 && p.prev < count) << "cut loop link outside the points";
        CHECK(p.vertexIndex >= 0 && size_t(p.vertexIndex) < vertices.size()) << "cut point past the vertices";
    }
    const std::vector<cv::Point_<double>> capCorners(3, params.capUv);

    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // These three steps depend on each other: ties can only be raised along a sorted order, and
    // types can only be decided once heights differ.
    SortPoints(points, order, 0, count - 1);
    fixPoints(points, order);
    determinePointsTypes(points);
    // A negative thickness extrudes the other way; one near zero adds no walls. The walls go in
    // before the cap is built, so that the cap uses the moved ring.
    if (std::abs(params.cutThickness) > 1e-5f) {
        addCutThickness(points, vertices, faces, params.cutThickness);
        if (uvMapping) uvMapping->resize(faces.size(), capCorners);
    }
    if (!addSplitCuts(points, order) || !addMergeCuts(points, order)) return false;
    std::vector<std::vector<size_t>> cap;
    if (!getBaseTriangulation(points, cap, params.capFacesUp)) return false;
    if (!ModifyTriangulation(vertices, faces, uvMapping, cap, contours, params.minEdge, params.maxEdge,
                             params.refineEdge, params.shapeFactor)) {
        return false;
    }
    // resize fills only the new entries, so all faces present before the cap, walls included, are
    // marked true. With 10 cut faces, 8 wall faces and 6 cap faces, and no others added, the
    // result is 18 true and then 6 false.
    if (surfaceFaces) surfaceFaces->resize(faces.size(), true);
    faces.insert(faces.end(), cap.begin(), cap.end());
    if (uvMapping) uvMapping->resize(faces.size(), capCorners);
    if (surfaceFaces) surfaceFaces->resize(faces.size(), false);
    for (const cv::Point3_<float>& v : vertices) {
        if (v.y > 1e9f) {
            LOG(ERROR) << "BAD vertex!!!";
            return false;
        }
    }
    return true;
}

}  // namespace Meshing
