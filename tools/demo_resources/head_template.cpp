#include "demo_resources/head_template.h"

#include "face/landmarks/canonical_landmarks.h"
#include "fitting/landmarks/template_landmarks.h"
#include "fitting/retopology/mesh_retopology.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace demo_resources {

namespace {

using P3 = cv::Point3_<float>;

constexpr int kColumns = 128;
constexpr int kRings = 60;
constexpr double kPi = 3.14159265358979323846;

// Head ellipsoid and neck, in metres.
constexpr float kCentreY = kHeadCentreY, kCentreZ = kHeadCentreZ;
constexpr float kRadiusX = 0.08f, kRadiusY = 0.125f, kRadiusZ = 0.1f;
constexpr float kNeckRadius = 0.05f, kNeckBottomY = 0.16f;
constexpr float kHeadShare = 0.75f;    // of the rings, the rest is the neck
constexpr float kHeadPolar = 125.0f;   // degrees from the crown where the neck starts
constexpr float kEyeDistance = 0.063f; // between the pupils
constexpr float kEyeLevel = kEyeLevelY;

// The atlas: one chart of the whole surface on top, the two eye regions below.
const cv::Rect kMainChart(16, 16, kAtlasSize - 32, 1200);
constexpr double kEyePixelsPerMetre = 8000.0;
constexpr float kEyeChartRadius = 0.016f;
const cv::Size kEyeOpening(110, 50);

const cv::Scalar kSkin(140, 170, 220);  // the template skin colour of the head pipeline

float smoothstep(float t) { return t * t * (3.f - 2.f * t); }

// Ring k's height and half-widths along x and z.
void ringProfile(int k, int rings, float& y, float& rx, float& rz) {
    const float t = float(k + 1) / rings;
    const float polarEnd = kHeadPolar * float(kPi) / 180.f;
    if (t <= kHeadShare) {
        const float polar = t / kHeadShare * polarEnd;
        y = kCentreY - kRadiusY * std::cos(polar);
        rx = kRadiusX * std::sin(polar);
        rz = kRadiusZ * std::sin(polar);
        return;
    }
    const float u = smoothstep((t - kHeadShare) / (1.f - kHeadShare));
    const float y0 = kCentreY - kRadiusY * std::cos(polarEnd);
    y = y0 + (kNeckBottomY - y0) * (t - kHeadShare) / (1.f - kHeadShare);
    rx = kRadiusX * std::sin(polarEnd) * (1.f - u) + kNeckRadius * u;
    rz = kRadiusZ * std::sin(polarEnd) * (1.f - u) + kNeckRadius * u;
}

// A small nose on the front, so the face is not a plain ellipsoid.
float noseDepth(float x, float y) {
    const float dx = x / 0.011f, dy = (y - (kEyeLevel + 0.03f)) / 0.02f;
    return 0.016f * std::exp(-(dx * dx + dy * dy));
}

float ringFraction(int k) { return float(k + 1) / kRings; }
bool isFront(int column) { return column >= int(0.3 * kColumns) && column <= int(0.7 * kColumns); }

P3 centroid(const HeadTemplate& t, const std::vector<size_t>& f) {
    return (t.vertices[f[0]] + t.vertices[f[1]] + t.vertices[f[2]]) * (1.f / 3.f);
}

void buildSurface(HeadTemplate& t, int columns = kColumns, int rings = kRings) {
    for (int k = 0; k < rings; ++k) {
        float y, rx, rz;
        ringProfile(k, rings, y, rx, rz);
        for (int c = 0; c < columns; ++c) {
            const double a = -2.0 * kPi * c / columns;  // a = -pi (the middle column) faces -z
            const float x = float(std::sin(a)) * rx;
            float z = kCentreZ + float(std::cos(a)) * rz;
            if (std::cos(a) < 0) z -= noseDepth(x, y);
            t.vertices.emplace_back(x, y, z);
        }
    }
    const size_t pole = t.vertices.size();
    t.vertices.emplace_back(0.f, kCentreY - kRadiusY, kCentreZ);

    auto at = [columns](int k, int c) { return size_t(k) * size_t(columns) + size_t(c % columns); };
    const double du = double(kMainChart.width) / columns, dv = double(kMainChart.height) / rings;
    auto uvAt = [&](int ring, int c) {  // ring -1 is the pole
        return cv::Point2d(kMainChart.x + c * du, kMainChart.y + (ring + 1) * dv);
    };
    for (int c = 0; c < columns; ++c) {
        t.faces.push_back({pole, at(0, c + 1), at(0, c)});
        t.uv.push_back({uvAt(-1, c) + cv::Point2d(du / 2, 0), uvAt(0, c + 1), uvAt(0, c)});
    }
    for (int k = 0; k + 1 < rings; ++k) {
        for (int c = 0; c < columns; ++c) {
            t.faces.push_back({at(k, c), at(k, c + 1), at(k + 1, c)});
            t.uv.push_back({uvAt(k, c), uvAt(k, c + 1), uvAt(k + 1, c)});
            t.faces.push_back({at(k, c + 1), at(k + 1, c + 1), at(k + 1, c)});
            t.uv.push_back({uvAt(k, c + 1), uvAt(k + 1, c + 1), uvAt(k + 1, c)});
        }
    }
    // Outward normals: flip every face when a side face points at the axis.
    const std::vector<size_t>& probe = t.faces[size_t(columns + 2 * (rings / 2) * columns)];
    const P3 a = t.vertices[probe[0]], b = t.vertices[probe[1]], c = t.vertices[probe[2]];
    const P3 n = (b - a).cross(c - a), m = centroid(t, probe);
    if (n.x * m.x + n.z * (m.z - kCentreZ) < 0) {
        for (size_t i = 0; i < t.faces.size(); ++i) {
            std::swap(t.faces[i][1], t.faces[i][2]);
            std::swap(t.uv[i][1], t.uv[i][2]);
        }
    }
}

// The 68 landmarks of the face canonical set laid onto the front: pupils kEyeDistance apart
// at kEyeLevel; each point is the centroid of the front face nearest to it across the view.
std::vector<size_t> placeLandmarks(HeadTemplate& t) {
    const cv::Mat_<float> canonic = korvilan::getCanonicLandmarks_face(cv::Size(256, 256));
    cv::Point2f left(0, 0), right(0, 0);
    for (int i = 36; i < 42; ++i) left += cv::Point2f(canonic(i, 0), canonic(i, 1)) / 6.f;
    for (int i = 42; i < 48; ++i) right += cv::Point2f(canonic(i, 0), canonic(i, 1)) / 6.f;
    const cv::Point2f middle = (left + right) * 0.5f;
    const float scale = kEyeDistance / float(cv::norm(right - left));

    std::vector<P3> centroids;
    for (const auto& f : t.faces) centroids.push_back(centroid(t, f));
    std::vector<size_t> nearest(68);
    t.landmarks.clear();
    for (int i = 0; i < 68; ++i) {
        const float x = (canonic(i, 0) - middle.x) * scale, y = kEyeLevel + (canonic(i, 1) - middle.y) * scale;
        float best = std::numeric_limits<float>::max();
        for (size_t f = 0; f < centroids.size(); ++f) {
            if (centroids[f].z >= kCentreZ) continue;
            const float d = (centroids[f].x - x) * (centroids[f].x - x) + (centroids[f].y - y) * (centroids[f].y - y);
            if (d < best) best = d, nearest[size_t(i)] = f;
        }
        t.landmarks.push_back(centroids[nearest[size_t(i)]]);
    }
    return nearest;
}

// Faces around each eye get their own chart, centred on the atlas' eye centre.
void addEyeCharts(HeadTemplate& t) {
    for (int e = 0; e < 2; ++e) {
        P3 centre(0, 0, 0);
        for (int i = 36 + 6 * e; i < 42 + 6 * e; ++i) centre += t.landmarks[size_t(i)] * (1.f / 6.f);
        for (size_t f = 0; f < t.faces.size(); ++f) {
            const P3 m = centroid(t, t.faces[f]);
            if (m.z >= kCentreZ || std::hypot(m.x - centre.x, m.y - centre.y) > kEyeChartRadius) continue;
            for (int j = 0; j < 3; ++j) {
                const P3& v = t.vertices[t.faces[f][size_t(j)]];
                t.uv[f][size_t(j)] = cv::Point2d(kAtlasEyeCentres[e]) +
                                     cv::Point2d(v.x - centre.x, v.y - centre.y) * kEyePixelsPerMetre;
            }
        }
    }
}

cv::Point landmarkPixel(const HeadTemplate& t, const std::vector<size_t>& nearest, int i) {
    const auto& uv = t.uv[nearest[size_t(i)]];
    return cv::Point((uv[0] + uv[1] + uv[2]) * (1.0 / 3.0));
}

void paintImages(HeadTemplate& t, const std::vector<size_t>& nearest) {
    const cv::Size atlas(kAtlasSize, kAtlasSize);
    t.texture = cv::Mat(atlas, CV_8UC3, kSkin);
    t.mask = cv::Mat(atlas, CV_8UC1, cv::Scalar(85));
    t.ambientOcclusion = cv::Mat(atlas, CV_8UC3, cv::Scalar::all(255));
    t.skinBlendingMask = cv::Mat::zeros(atlas, CV_8UC1);
    t.mask(kMainChart).setTo(0);
    const double du = double(kMainChart.width) / kColumns, dv = double(kMainChart.height) / kRings;
    const cv::Rect face(kMainChart.x + int(0.3 * kColumns * du), kMainChart.y + int(0.15 * kRings * dv),
                        int(0.4 * kColumns * du), int((kHeadShare - 0.15) * kRings * dv));
    t.mask(face).setTo(255);
    t.skinBlendingMask(face).setTo(255);
    cv::GaussianBlur(t.skinBlendingMask, t.skinBlendingMask, cv::Size(0, 0), 24);
    // Shade the neck below the jaw.
    for (int row = kMainChart.y; row < kMainChart.br().y; ++row) {
        const float ring = float(row - kMainChart.y) / float(dv);
        const float shade = std::max(0.f, ring / kRings - 0.8f) / 0.2f;
        t.ambientOcclusion.row(row).colRange(kMainChart.x, kMainChart.br().x).setTo(cv::Scalar::all(255 - 70 * shade));
    }
    // Brows and lips, where the landmarks fall in the atlas.
    for (int from : {17, 22}) {
        std::vector<cv::Point> brow;
        for (int i = from; i < from + 5; ++i) brow.push_back(landmarkPixel(t, nearest, i));
        cv::polylines(t.texture, brow, false, cv::Scalar(60, 75, 95), 10, cv::LINE_AA);
    }
    std::vector<cv::Point> lips;
    for (int i = 48; i < 60; ++i) lips.push_back(landmarkPixel(t, nearest, i));
    cv::fillPoly(t.texture, std::vector<std::vector<cv::Point>>{lips}, cv::Scalar(110, 110, 190), cv::LINE_AA);

    t.eyesMask = cv::Mat::zeros(atlas, CV_8UC1);
    for (const cv::Point& centre : kAtlasEyeCentres) {
        t.mask(cv::Rect(centre - cv::Point(150, 150), cv::Size(300, 300))).setTo(85);
        cv::ellipse(t.eyesMask, centre, kEyeOpening, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    }
    t.eyes = cv::Mat(512, 512, CV_8UC3, cv::Scalar(235, 238, 242));
    cv::circle(t.eyes, cv::Point(256, 256), 86, cv::Scalar(50, 80, 120), cv::FILLED, cv::LINE_AA);
    cv::circle(t.eyes, cv::Point(256, 256), 86, cv::Scalar(30, 45, 70), 6, cv::LINE_AA);
    cv::circle(t.eyes, cv::Point(256, 256), 32, cv::Scalar(15, 15, 15), cv::FILLED, cv::LINE_AA);
}

void fillWeights(HeadTemplate& t, TemplateKind kind) {
    t.weights.assign(t.vertices.size(), 1.f);
    for (int k = 0; k < kRings; ++k) {
        for (int c = 0; c < kColumns; ++c) {
            float& w = t.weights[size_t(k) * kColumns + size_t(c)];
            const bool neck = ringFraction(k) > kHeadShare;
            if (kind == TemplateKind::head) {
                w = k >= kRings - 3 ? -1.f : 1.f;  // the neck's end stays at the template
            } else if (kind == TemplateKind::animatedFace) {
                // A little beyond the sampled face of the mask, so every sampled texel has a surface.
                const float f = ringFraction(k);
                const bool face = c >= int(0.28 * kColumns) && c <= int(0.72 * kColumns) && f >= 0.12f && f <= 0.78f;
                w = face ? -1.f : 1.f;
            } else {
                w = neck ? 0.5f : isFront(c) ? 1.f : 0.75f;
            }
        }
    }
    t.weights.back() = kind == TemplateKind::bust ? 0.75f : 1.f;  // the crown's pole
}

// Sampled texels that no face's texture triangle covers (where the eye charts took their
// faces away) are inpainted instead.
void inpaintUncoveredTexels(HeadTemplate& t) {
    cv::Mat covered(t.mask.size(), CV_8UC1, cv::Scalar(0));
    for (const auto& corners : t.uv) {
        std::vector<cv::Point> polygon;
        for (const cv::Point_<double>& c : corners) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
        cv::fillConvexPoly(covered, polygon, cv::Scalar(255));
    }
    t.mask.setTo(0, (t.mask == 255) & (covered == 0));
}

// A landmark table's faces, read off `table` on a probe mesh whose face i sits at x = i,
// y = 1 (so y is the row's weight sum): -1 for a row without a face.
struct TableRow {
    long face;
};
using LandmarkTable = void (*)(const std::vector<P3>&, const std::vector<std::vector<size_t>>&, std::vector<P3>&);
std::vector<TableRow> tableRows(LandmarkTable table, size_t probeFaces) {
    std::vector<P3> vertices;
    std::vector<std::vector<size_t>> faces;
    for (size_t i = 0; i < probeFaces; ++i) {
        for (int j = 0; j < 3; ++j) vertices.emplace_back(float(i), 1.f, 0.f);
        faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    std::vector<P3> points;
    table(vertices, faces, points);
    std::vector<TableRow> rows;
    for (const P3& p : points) {
        const bool absent = std::isnan(p.x) || std::abs(p.y) < 0.5f;
        rows.push_back({absent ? -1 : long(std::lround(p.x / p.y))});
    }
    return rows;
}
std::vector<TableRow> nicpTable() { return tableRows(getNicpLandmarks, 16384); }
// Numbering A of the current template table, which the animated-face pipeline reads on the
// NICP template.
void currentTableA(const std::vector<P3>& vertices, const std::vector<std::vector<size_t>>& faces,
                   std::vector<P3>& landmarks) {
    mesh2landmarks_new(vertices, faces, landmarks, true, false);
}

// Moves the face nearest to each table row's landmark to that row's face index.
void orderFacesForTable(HeadTemplate& t, const std::vector<size_t>& nearest,
                        const std::vector<TableRow>& table = nicpTable()) {
    CHECK(table.size() == 68);
    std::vector<long> slotOf(t.faces.size(), -1);  // template face -> table face index
    std::vector<bool> slotTaken(t.faces.size(), false);
    std::vector<P3> centroids;
    for (const auto& f : t.faces) centroids.push_back(centroid(t, f));
    for (size_t row = 0; row < 68; ++row) {
        const long slot = table[row].face;
        if (slot < 0) continue;
        CHECK(size_t(slot) < t.faces.size()) << "landmark face " << slot << " beyond the template";
        // The nearest face not yet placed (two landmarks may share one).
        size_t chosen = nearest[row];
        if (slotOf[chosen] >= 0) {
            float best = std::numeric_limits<float>::max();
            for (size_t f = 0; f < t.faces.size(); ++f) {
                if (slotOf[f] >= 0 || centroids[f].z >= kCentreZ) continue;
                const float d = float(cv::norm(centroids[f] - t.landmarks[row]));
                if (d < best) best = d, chosen = f;
            }
        }
        slotOf[chosen] = slot;
        slotTaken[size_t(slot)] = true;
    }
    std::vector<std::vector<size_t>> faces(t.faces.size());
    std::vector<std::vector<cv::Point_<double>>> uv(t.faces.size());
    size_t free = 0;
    for (size_t f = 0; f < t.faces.size(); ++f) {
        size_t to;
        if (slotOf[f] >= 0) {
            to = size_t(slotOf[f]);
        } else {
            while (slotTaken[free]) ++free;
            to = free++;
        }
        faces[to] = std::move(t.faces[f]);
        uv[to] = std::move(t.uv[f]);
    }
    t.faces.swap(faces);
    t.uv.swap(uv);
}

}  // namespace

HeadTemplate makeHeadTemplate(TemplateKind kind) {
    HeadTemplate t;
    buildSurface(t);
    const std::vector<size_t> nearest = placeLandmarks(t);
    addEyeCharts(t);
    paintImages(t, nearest);
    fillWeights(t, kind);
    if (kind == TemplateKind::animatedFace) inpaintUncoveredTexels(t);
    orderFacesForTable(t, nearest);
    return t;
}

HeadTemplate makeAnimatedFaceNicpTemplate() {
    HeadTemplate t;
    buildSurface(t, kNicpColumns, kNicpRings);
    const std::vector<size_t> nearest = placeLandmarks(t);
    orderFacesForTable(t, nearest, tableRows(currentTableA, size_t(kNicpFaceLimit)));
    t.uv.clear();
    t.weights.assign(t.vertices.size(), 1.f);  // the fit follows the whole surface
    return t;
}

}  // namespace demo_resources
