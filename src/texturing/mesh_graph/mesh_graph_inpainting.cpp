// The mesh-graph texture repair: the bottom laid flat into a free square of the texture, a
// block per broken face painted from colours propagated over the mesh graph, and a final
// screened Poisson fill of the gaps.
#include "texturing/mesh_graph/mesh_graph_inpainting.h"

#include "core/startup.h"
#include "foundation/check.h"
#include "texturing/inpainting/poisson_inpainting.h"
#include "texturing/mesh_graph/mesh_graph.h"

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace mesh_graph;

namespace {

constexpr int kBottomAreaSize = 100;
constexpr int kLabelledBottomAreaSize = 800;
// Free texels kept on every side of the label: a 100 x 50 label needs an empty 180 x 130 rectangle
// inside the area.
constexpr int kLabelMargin = 40;
constexpr int kFinalFillSize = 256;
// Where corners 0, 1 and 2 of a block face land, relative to the block's top-left in uvs[0]. They
// stay off the block's edge, so an interpolated lookup inside the triangle does not mix in texels
// from outside the block.
const cv::Point2d kBlockCorners[3] = {{3, 3}, {3, 13}, {13, 3}};

// Passes the text of the failed condition on as the error message. The do-while wrapper makes it
// one statement, so it can be the whole body of a for or an if.
#define INPAINTING_ASSERT(expression)                                      \
    do {                                                                   \
        if (!(expression)) failAssertion(#expression, __FILE__, __LINE__); \
    } while (0)

// Measures consecutive stages with one running start: each stop books the time since the previous
// stop, or since construction. A return before the next stop leaves that stretch unbooked.
class StageTimer {
public:
    explicit StageTimer(MeshGraphInpaintingTimes* times) : times_(times), start_(cv::getTickCount()) {}
    void stop(double MeshGraphInpaintingTimes::*stage) {
        const int64 now = cv::getTickCount();
        // Adds to the field, so one struct passed to several repairs collects their sums. With
        // null times only the start moves on.
        if (times_) times_->*stage += double(now - start_) / cv::getTickFrequency();
        start_ = now;
    }

private:
    MeshGraphInpaintingTimes* times_;
    int64 start_;
};

// Two axes in the plane and a point of it.
struct PlaneFrame {
    cv::Vec3d origin, u, v;
};

// Builds the frame straight from the coefficients. In the first branch u is (b, -a, 0) and v is (a
// c, b c, -(a a + b b)), scaled to unit length; their products with the normal (a, b, c) and with
// each other cancel to 0. The origin is where the plane cuts the x axis, which is why a tiny a
// takes the other branch.
PlaneFrame planeFrame(const cv::Vec4f& plane) {
    const double a = plane[0], b = plane[1], c = plane[2], d = plane[3];
    PlaneFrame frame;
    if (std::abs(a) > 1e-7) {
        frame.u = cv::Vec3d(b, -a, 0) / std::sqrt(a * a + b * b);
        const double ab = a * a + b * b;
        frame.v = cv::Vec3d(a * c, b * c, -ab) / std::sqrt((a * c) * (a * c) + (b * c) * (b * c) + ab * ab);
        frame.origin = cv::Vec3d(-d / a, 0, 0);
    } else {
        const double n = std::sqrt(b * b + c * c);
        frame.u = cv::Vec3d(1, 0, 0);
        // Plane (0, 0, 1, -2) gives u = (1, 0, 0), v = (0, -1, 0) and the origin (0, 0, 2). A zero
        // normal gives a zero v and an origin that is not finite, which bottomBox reports as no
        // extent.
        frame.v = n > 0 ? cv::Vec3d(0, -c, b) / n : cv::Vec3d(0, 0, 0);
        frame.origin = std::abs(b) > std::abs(c) ? cv::Vec3d(0, -d / b, 0) : cv::Vec3d(0, 0, -d / c);
    }
    return frame;
}

// Coordinates in mesh units along u and v. The offset along the normal drops out, so a vertex
// below the plane lands at its foot on the plane.
cv::Vec2d project(const PlaneFrame& frame, const Vertex& p) {
    const cv::Vec3d q = cv::Vec3d(p.x, p.y, p.z) - frame.origin;
    return cv::Vec2d(q.dot(frame.u), q.dot(frame.v));
}

// The box of the bottom vertices in the frame and the margins that centre it in the area with
// its longer side at 90 %; `extent` false when it has no area (or no finite one).
struct BottomBox {
    bool extent = false;
    double uMin = 0, uMax = 0, vMin = 0, vMax = 0;
    double mu = 0, mv = 0;
};

BottomBox bottomBox(const PlaneFrame& frame, const std::vector<Vertex>& vertices, size_t meshVertexCount) {
    BottomBox box;
    bool any = false, finite = true;
    for (size_t i = 0; i < meshVertexCount; ++i) {
        if (!vertices[i].onBottom) continue;
        const cv::Vec2d p = project(frame, vertices[i]);
        // Tracked apart because std::min and std::max do not reliably pass a NaN on; one such
        // coordinate rejects the whole box.
        finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]);
        if (!any) box.uMin = box.uMax = p[0], box.vMin = box.vMax = p[1], any = true;
        box.uMin = std::min(box.uMin, p[0]), box.uMax = std::max(box.uMax, p[0]);
        box.vMin = std::min(box.vMin, p[1]), box.vMax = std::max(box.vMax, p[1]);
    }
    box.extent = any && finite && box.uMax > box.uMin && box.vMax > box.vMin;
    if (!box.extent) return box;
    const double r = (box.uMax - box.uMin) / (box.vMax - box.vMin);
    // The margins are fractions of the area's side and keep the bottom's proportions. A box twice
    // as wide as high (r = 2) gets mu = 0.05 and mv = 0.275, so it covers 0.9 of the width and
    // 0.45 of the height.
    if (r > 1) box.mu = 0.05, box.mv = 0.5 - 0.45 / r;
    else box.mu = 0.5 - 0.45 * r, box.mv = 0.05;
    return box;
}

// Finds the first neighbour, in the order the face pass stored them, that is not a bottom vertex.
// Its presence makes v a border corner of the bottom; `first` may be null and is untouched when
// the result is false.
bool hasNeighbourOffBottom(const std::vector<Vertex>& vertices, const Vertex& v, int* first) {
    for (int n : v.neighbors) {
        if (!vertices[size_t(n)].onBottom) {
            if (first) *first = n;
            return true;
        }
    }
    return false;
}

// The bottom's direction of largest extent in the area, from the outline of its border
// corners; false when it cannot be found.
bool longestDiameter(const std::vector<Vertex>& vertices, const std::vector<InpaintingFace>& faces, cv::Point area,
                     int S, cv::Vec2d& direction) {
    cv::Mat outline = cv::Mat::zeros(S, S, CV_8UC1);
    for (const InpaintingFace& f : faces) {
        if (!f.onBottom) continue;
        for (size_t j = 0; j < f.uvs.size(); ++j) {
            // Texture points are absolute, so the area's corner comes off first. uvs[j] belongs to
            // vertexIndices[j] because a bottom face holds one texture point per corner.
            const int i = int(f.uvs[j].x - area.x), k = int(f.uvs[j].y - area.y);
            if (i < 0 || k < 0 || i >= S || k >= S || outline.at<uchar>(k, i) != 0) continue;
            if (hasNeighbourOffBottom(vertices, vertices[size_t(f.vertexIndices[j])], nullptr)) {
                outline.at<uchar>(k, i) = 255;
            }
        }
    }
    // The marks are single texels at the corners. A 7 x 7 kernel grows each by 3 texels, so marks
    // up to 7 texels apart in both axes touch and share one contour.
    cv::dilate(outline, outline, cv::Mat::ones(7, 7, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(outline, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const std::vector<cv::Point>* longest = nullptr;
    for (const std::vector<cv::Point>& c : contours) {
        if (!longest || c.size() > longest->size()) longest = &c;
    }
    if (!longest || longest->size() < 2) return false;
    const std::vector<cv::Point>& p = *longest;
    long long best = -1;
    cv::Point d;
    // Compares every pair of contour points, so the cost grows with the square of the contour's
    // length. Squared lengths in long long keep the comparison exact.
    for (size_t i = 1; i < p.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const long long dx = p[i].x - p[j].x, dy = p[i].y - p[j].y;
            if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, d = p[i] - p[j];
        }
    }
    if (best <= 0) return false;
    // Flips the vector so that its x is never positive, whichever end of the pair came first: d =
    // (30, 40) has the length 50 and gives (-0.6, -0.8).
    const double sigma = d.x < 0 ? 1.0 : -1.0;
    direction = sigma * cv::Vec2d(d.x, d.y) / std::sqrt(double(best));
    return true;
}

// The label image stamped at the centre of the bottom's known texels, as large as fits with a
// margin of free texels inside the area.
void stampLabel(cv::Mat areaTexture, cv::Mat areaMask) {
    if (cv::countNonZero(areaMask) == 0) return;  // no centre to place it at
    const cv::Point centre = findMaskCentroid(areaMask);
    const std::string directory = getAbsoluteExecutableDirectory();
    const cv::Mat label = cv::imread(directory + "/resources/" + "/bottomLabel/label.png", cv::IMREAD_COLOR);
    const cv::Mat labelMask = cv::imread(directory + "/resources/" + "/bottomLabel/labelMask.png", cv::IMREAD_GRAYSCALE);
    if (label.empty() || labelMask.empty()) {
        LOG(ERROR) << "label images doesn't exist";
        return;
    }
    const cv::Rect area(0, 0, areaMask.cols, areaMask.rows);
    const float q = float(label.rows) / float(label.cols);
    // Tries widths from the label's own down to a quarter of it, one texel at a time, and stops at
    // the first that fits, which is therefore the largest. The height follows the aspect ratio,
    // rounded down. If no width fits, nothing is stamped.
    for (int w = label.cols; float(w) >= 0.25f * float(label.cols); --w) {
        const int h = int(float(w) * q);
        if (w <= 0 || h <= 0) continue;
        const cv::Rect rect(centre.x - w / 2, centre.y - h / 2, w, h);
        const cv::Rect margin(rect.x - kLabelMargin, rect.y - kLabelMargin, w + 2 * kLabelMargin, h + 2 * kLabelMargin);
        // The label and its margin must lie wholly inside the area and touch no known texel.
        if ((margin & area) != margin || cv::countNonZero(areaMask(margin)) != 0) continue;
        cv::Mat scaled, scaledMask;
        cv::resize(label, scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        cv::resize(labelMask, scaledMask, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        scaled.copyTo(areaTexture(rect), scaledMask);
        // Scaling leaves values between 0 and 255 along the label's edge. The later fills take
        // every texel other than 255 as open, so this soft edge is filled again and blends into
        // its surroundings.
        scaledMask.copyTo(areaMask(rect));
        return;
    }
}

}  // namespace

cv::Point findMaskCentroid(const cv::Mat& mask) {
    std::vector<cv::Point> points;
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (m[x] != 0) points.emplace_back(x, y);
        }
    }
    cv::Mat filled = cv::Mat::zeros(mask.size(), CV_8UC1);
    if (!points.empty()) cv::fillConvexPoly(filled, points, cv::Scalar(255), cv::LINE_8, 0);
    // With the binary flag each filled texel counts as 1, so m10 / m00 is the mean x. The result
    // is rounded down: a run of texels from x = 2 to 5 has the mean 3.5 and gives 3.
    const cv::Moments m = cv::moments(filled, true);
    CHECK(m.m00 > 0) << "a mask without a non-zero texel has no centroid";
    return cv::Point(int(m.m10 / m.m00), int(m.m01 / m.m00));
}

void inpainting(korvilan::Mesh& mesh, const cv::Vec4f& plane, bool withBottomLabel) {
    inpainting(mesh, plane, withBottomLabel, nullptr);
}

// Everything is worked out on local records, and the mesh's texture header and texture points are
// replaced only at the end. The order of the stages matters: the bottom and the blocks need their
// place before edges are sampled, the samples feed the propagation, and the propagated colours
// feed the painting of bottom and blocks.
void inpainting(korvilan::Mesh& mesh, const cv::Vec4f& plane, bool withBottomLabel, MeshGraphInpaintingTimes* times) {
    LOG(INFO) << "inpainting...";
    StageTimer timer(times);
    if (mesh.faces.empty()) {
        LOG(INFO) << "inpainting no sense";
        return;
    }
    INPAINTING_ASSERT(mesh.parametrization.uvMapping.size() == mesh.faces.size());
    const cv::Mat& source = mesh.parametrization.texture;
    INPAINTING_ASSERT(mesh.parametrization.texture.type() == CV_8UC3);
    INPAINTING_ASSERT(!mesh.parametrization.texture.empty());
    const size_t vertexCount = mesh.vertices.size();
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<size_t>& face = mesh.faces[f];
        INPAINTING_ASSERT(face.size() == 3 && mesh.parametrization.uvMapping[f].size() >= 3);
        for (size_t v : face) INPAINTING_ASSERT(v < vertexCount);
    }
    INPAINTING_ASSERT(vertexCount <= size_t(std::numeric_limits<int>::max()) &&
                      mesh.faces.size() <= size_t(std::numeric_limits<int>::max()));

    // A second header on the mesh's texels, not a copy; adding room for the bottom rebinds it to
    // new memory.
    cv::Mat texture = source;
    cv::Mat mask = cv::Mat::zeros(source.size(), CV_8UC1);
    std::vector<Vertex> vertices(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) {
        vertices[i].x = mesh.vertices[i].x, vertices[i].y = mesh.vertices[i].y, vertices[i].z = mesh.vertices[i].z;
    }
    std::vector<bool> below;
    mesh.getFacesOnPlaneOrBelow(plane, &below, nullptr, 1e-6f, true);

    // Face pass: the graph, the faces that need texture and the colours of textured corners.
    const int cols = source.cols, rows = source.rows;
    std::vector<InpaintingFace> faces(mesh.faces.size());
    bool anyToRepair = false;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        InpaintingFace& record = faces[f];
        const std::vector<size_t>& face = mesh.faces[f];
        const std::vector<cv::Point_<double>>& uv = mesh.parametrization.uvMapping[f];
        record.onBottom = below[f];
        record.vertexIndices.assign(face.begin(), face.end());
        bool wrong = false;
        for (size_t j = 0; j < face.size(); ++j) {
            const double u = uv[j].x, w = uv[j].y;
            // Written to also take NaN for wrong data.
            if (!(u >= 0 && u <= cols && w >= 0 && w <= rows)) {
                LOG(INFO) << "Wrong data in mesh: face " << f << " " << "[" << u << ", " << w << "]";
                wrong = true;
            }
            Vertex& vj = vertices[face[j]];
            vj.faces.push_back(int(f));
            // Links each corner with those before it, in both directions, which covers the three
            // edges once per face. An edge shared by two faces is therefore stored twice in both
            // vertices.
            for (size_t l = 0; l < j; ++l) {
                vertices[face[l]].neighbors.push_back(int(face[j]));
                vj.neighbors.push_back(int(face[l]));
            }
            if (below[f]) vj.onBottom = true;
        }
        // Exact comparison: two equal texture points leave the triangle without area in the
        // texture.
        const bool collapsed = uv[0] == uv[1] || uv[0] == uv[2] || uv[1] == uv[2];
        record.needsInpainting = wrong || below[f] || collapsed;
        if (record.needsInpainting) {
            anyToRepair = true;
            continue;
        }
        std::vector<cv::Point> corners(3);
        for (int k = 0; k < 3; ++k) {
            record.uvs.push_back(uv[size_t(k)]);
            corners[size_t(k)] = cv::Point(int(uv[size_t(k)].x), int(uv[size_t(k)].y));
            Vertex& v = vertices[face[size_t(k)]];
            // The first textured face in face order decides the colour. Where a texture seam gives
            // the vertex other texture points in later faces, those are not read.
            if (!v.needsColor) continue;
            v.needsColor = false;
            // A point on the right or bottom border reads the last texel.
            v.color = source.at<cv::Vec3b>(std::min(corners[size_t(k)].y, rows - 1), std::min(corners[size_t(k)].x, cols - 1));
        }
        cv::fillConvexPoly(mask, corners, cv::Scalar(255), cv::LINE_8, 0);
    }
    if (!anyToRepair) {
        LOG(INFO) << "inpainting no sense";
        return;
    }
    timer.stop(&MeshGraphInpaintingTimes::preparation);

    // Bottom area: the first free square, else room added beside or below the texture.
    const int S = withBottomLabel ? kLabelledBottomAreaSize : kBottomAreaSize;
    cv::Point area(-1, -1);
    {
        cv::Mat covered;
        // Widens the covered texels by one, so the free square keeps at least one texel of
        // distance from the textured faces.
        cv::dilate(mask, covered, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
        // A fully covered 4096 x 4096 texture sums to about 16.8 million this way; with 255 per
        // texel it would reach about 4.28 billion, past what a 32-bit int holds.
        covered /= 255;  // counts stay far from the integral's limit
        cv::Mat sums;
        cv::integral(covered, sums);
        for (int y = 0; area.x < 0 && y < rows - S; ++y) {
            const int* top = sums.ptr<int>(y);
            const int* bottom = sums.ptr<int>(y + S);
            for (int x = 0; x < cols - S; ++x) {
                // Four lookups give the number of covered texels in the S x S square at (x, y),
                // whatever its size. The scan runs row by row and takes the first square with
                // none.
                if (bottom[x + S] - bottom[x] - top[x + S] + top[x] == 0) {
                    area = cv::Point(x, y);
                    break;
                }
            }
        }
    }
    if (area.x < 0) {
        cv::Size grown;
        // Extends the shorter side to keep the texture compact: 1024 columns by 2048 rows with S =
        // 100 become 1124 by 2048, the area starting at (1024, 0). The old content stays at the
        // top-left, so existing texture points remain valid.
        if (std::max(rows, S) > std::max(cols, S)) {
            grown = cv::Size(cols + S, std::max(rows, S));
            area = cv::Point(cols, 0);
        } else {
            grown = cv::Size(std::max(cols, S), rows + S);
            area = cv::Point(0, rows);
        }
        cv::Mat grownTexture = cv::Mat::zeros(grown, CV_8UC3), grownMask = cv::Mat::zeros(grown, CV_8UC1);
        texture.copyTo(grownTexture(cv::Rect(0, 0, cols, rows)));
        mask.copyTo(grownMask(cv::Rect(0, 0, cols, rows)));
        texture = grownTexture;
        mask = grownMask;
    }

    PlaneFrame frame = planeFrame(plane);
    BottomBox box = bottomBox(frame, vertices, vertexCount);
    if (box.extent) {
        for (InpaintingFace& f : faces) {
            bool touches = false;
            for (int v : f.vertexIndices) touches = touches || vertices[size_t(v)].onBottom;
            // Wider than the cut itself: a broken face that merely shares a vertex with the bottom
            // is laid out here too, while a textured neighbour keeps its place.
            f.onBottom = touches && f.needsInpainting;
            if (!f.onBottom) continue;
            for (int v : f.vertexIndices) {
                const cv::Vec2d p = project(frame, vertices[size_t(v)]);
                // Clamped because such a neighbour may have corners outside the box. With u from 2
                // to 6, a corner at 5 gives s = 0.75; at S = 100 and mu = 0.05 that is 99 * 0.725
                // = 71.775 texels from the area's left side.
                const double s = std::min(std::max((p[0] - box.uMin) / (box.uMax - box.uMin), 0.0), 1.0);
                const double t = std::min(std::max((p[1] - box.vMin) / (box.vMax - box.vMin), 0.0), 1.0);
                f.uvs.emplace_back(area.x + (S - 1) * (box.mu + (1 - 2 * box.mu) * s),
                                   area.y + (S - 1) * (box.mv + (1 - 2 * box.mv) * t));
            }
        }
    } else {
        // Nothing to lay flat: faces below the plane get blocks and their corners join the graph.
        for (InpaintingFace& f : faces) f.onBottom = false;
        for (Vertex& v : vertices) v.onBottom = false;
    }

    cv::Vec2d direction;
    if (withBottomLabel && box.extent && longestDiameter(vertices, faces, area, S, direction)) {
        PlaneFrame turned = frame;
        // Turns the axes within the plane, so they stay orthogonal and of unit length. A direction
        // measured in texels can be used here because the first mapping scales u and v equally.
        turned.u = direction[0] * frame.u + direction[1] * frame.v;
        turned.v = direction[0] * frame.v - direction[1] * frame.u;
        const BottomBox turnedBox = bottomBox(turned, vertices, vertexCount);
        // A bottom on one line has no extent across it once turned: the first mapping stays.
        if (turnedBox.extent) {
            frame = turned;
            box = turnedBox;
            for (InpaintingFace& f : faces) {
                if (!f.onBottom) continue;
                for (size_t j = 0; j < f.vertexIndices.size(); ++j) {
                    const cv::Vec2d p = project(frame, vertices[size_t(f.vertexIndices[j])]);
                    f.uvs[j] = cv::Point2d(area.x + S * (box.mu + (1 - 2 * box.mu) * (p[0] - box.uMin) / (box.uMax - box.uMin)),
                                           area.y + S * (box.mv + (1 - 2 * box.mv) * (p[1] - box.vMin) / (box.vMax - box.vMin)));
                }
            }
        }
    }
    timer.stop(&MeshGraphInpaintingTimes::bottomLayout);

    const int offset = layoutFaceBlocks(texture, mask, faces);
    // The block layout has moved the old content and the texture points of the bottom faces; the
    // area's corner has to follow.
    area += cv::Point(offset, offset);
    timer.stop(&MeshGraphInpaintingTimes::blockLayout);
    sampleFaceEdges(texture, cv::Rect(offset, offset, cols, rows), vertices, faces);
    timer.stop(&MeshGraphInpaintingTimes::edgeSamples);
    const bool propagated = propagateColors(vertices, vertexCount);
    timer.stop(&MeshGraphInpaintingTimes::propagation);

    if (box.extent) {
        for (const InpaintingFace& f : faces) {
            if (!f.onBottom) continue;
            for (size_t j = 0; j < f.vertexIndices.size(); ++j) {
                const int x = int(std::nearbyint(f.uvs[j].x)), y = int(std::nearbyint(f.uvs[j].y));
                if (x < 0 || y < 0 || x >= mask.cols || y >= mask.rows || mask.at<uchar>(y, x) != 0) continue;
                int neighbour = -1;
                if (!hasNeighbourOffBottom(vertices, vertices[size_t(f.vertexIndices[j])], &neighbour)) continue;
                mask.at<uchar>(y, x) = 255;
                // Seeds the bottom's border with the colour of a neighbour outside it, so the
                // propagation must have run before. A texel that is already known is kept, so the
                // first corner to reach it wins.
                texture.at<cv::Vec3b>(y, x) = vertices[size_t(neighbour)].color;
            }
        }
        const cv::Rect areaRect(area.x, area.y, S, S);
        if (withBottomLabel) stampLabel(texture(areaRect), mask(areaRect));
        inpainting2D(texture(areaRect), mask(areaRect) != 255, areaRect.size(), nullptr, 0.0f, cv::Scalar(0, 0, 0, 0),
                     false, false);
        // Marks the bottom's box as known, so that the final fill leaves it as painted here; the
        // margins around it stay open. With S = 100, mu = 0.05 and mv = 0.275 the box starts 5
        // texels right and 27 down.
        mask(cv::Rect(int(area.x + box.mu * S), int(area.y + box.mv * S), int((1 - 2 * box.mu) * S),
                      int((1 - 2 * box.mv) * S)))
            .setTo(255);
    }
    timer.stop(&MeshGraphInpaintingTimes::bottomPainting);

    paintFaceBlocks(vertices, faces, texture);
    timer.stop(&MeshGraphInpaintingTimes::blockPainting);
    if (propagated) {
        inpainting2D(texture, mask != 255,
                     cv::Size(std::min(texture.cols, kFinalFillSize), std::min(texture.rows, kFinalFillSize)), nullptr,
                     0.0f, cv::Scalar(0, 0, 0, 0), false, false);
    }
    timer.stop(&MeshGraphInpaintingTimes::finalFill);

    mesh.parametrization.texture = texture;
    for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<cv::Point_<double>>& uv = mesh.parametrization.uvMapping[f];
        for (int k = 0; k < 3; ++k) {
            // A block at (32, 48) gives its face the points (35, 51), (35, 61) and (45, 51).
            // Textured and bottom faces take their own points, already moved by the block layout's
            // offset.
            uv[size_t(k)] = isBlockFace(faces[f]) ? faces[f].uvs[0] + kBlockCorners[k] : faces[f].uvs[size_t(k)];
        }
    }
    LOG(INFO) << "done.";
}
