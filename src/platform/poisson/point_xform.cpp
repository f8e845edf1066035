#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/poisson/xform.h"

namespace PoissonRecon {

XForm XForm::identity() {
    XForm x{};
    for (int i = 0; i < 4; ++i) x.m[i][i] = 1.0f;
    return x;
}

XForm XForm::operator*(const XForm& other) const {
    XForm r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += m[i][k] * other.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

XForm XForm::inverse() const {
    // Affine inverse: [A t]^-1 = [A^-1, -A^-1 t], A^-1 by cofactors in double precision.
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], k = m[2][2];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    const double inv[3][3] = {{(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det},
                              {(f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det},
                              {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}};
    XForm r = identity();
    for (int i = 0; i < 3; ++i) {
        double t = 0.0;
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = static_cast<float>(inv[i][j]);
            t -= inv[i][j] * m[j][3];
        }
        r.m[i][3] = static_cast<float>(t);
    }
    return r;
}

void XForm::applyPoint(const float in[3], float out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3];
}

void XForm::normalTransform(float out[3][3]) const {
    // All in double: the entries of a framing transform can be near the ends of the float
    // range, where a float product of two or three of them over- or underflows.
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
    const double cof[3][3] = {{a[1][1] * a[2][2] - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * a[2][2],
                               a[1][0] * a[2][1] - a[1][1] * a[2][0]},
                              {a[0][2] * a[2][1] - a[0][1] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0],
                               a[0][1] * a[2][0] - a[0][0] * a[2][1]},
                              {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2],
                               a[0][0] * a[1][1] - a[0][1] * a[1][0]}};
    const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    // Inverse transpose = cofactors / det; times cbrt|det| keeps a uniform scale's lengths.
    const double scale = std::cbrt(std::fabs(det)) / det;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = static_cast<float>(cof[i][j] * scale);
}

namespace {

// Far points are those more than one bulk extent outside the box of the 1st to 99th
// percentile of the coordinates: on any compact surface that is empty, and a lone corrupt
// coordinate (1e30) no longer shrinks the rest of the cloud into one cell.
constexpr double kBulkLow = 0.01, kBulkHigh = 0.99, kFarMargin = 1.0;

bool finitePoint(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

Status GetPointXForm(const float* points, size_t count, size_t stride, float scale, XForm* out,
                     size_t* farPoints) {
    if (farPoints != nullptr) *farPoints = 0;
    if (!(scale > 0.0f) || out == nullptr || (count > 0 && points == nullptr)) return Status::kInvalidArgument;
    std::vector<double> axis[3];
    for (size_t n = 0; n < count; ++n) {
        const float* p = points + n * stride;
        if (!finitePoint(p))
            continue;
        for (int i = 0; i < 3; ++i) axis[i].push_back(p[i]);
    }
    const size_t finite = axis[0].size();
    if (finite == 0) return Status::kEmptyInput;
    // The bulk: per axis, the coordinates between the two percentiles.
    double keepLo[3], keepHi[3], bulk = 0.0;
    const size_t lowRank = static_cast<size_t>(kBulkLow * static_cast<double>(finite - 1));
    const size_t highRank = static_cast<size_t>(std::ceil(kBulkHigh * static_cast<double>(finite - 1)));
    for (int i = 0; i < 3; ++i) {
        std::vector<double>& v = axis[i];
        std::nth_element(v.begin(), v.begin() + static_cast<long>(lowRank), v.end());
        keepLo[i] = v[lowRank];
        std::nth_element(v.begin(), v.begin() + static_cast<long>(highRank), v.end());
        keepHi[i] = v[highRank];
        bulk = std::fmax(bulk, keepHi[i] - keepLo[i]);
    }
    for (int i = 0; i < 3; ++i) {
        // A bulk without extent (nearly all points equal) frames every point.
        keepLo[i] = bulk > 0.0 ? keepLo[i] - kFarMargin * bulk : -std::numeric_limits<double>::infinity();
        keepHi[i] = bulk > 0.0 ? keepHi[i] + kFarMargin * bulk : std::numeric_limits<double>::infinity();
        axis[i].clear();
        axis[i].shrink_to_fit();
    }
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = std::numeric_limits<double>::infinity();
        hi[i] = -std::numeric_limits<double>::infinity();
    }
    size_t far = 0;
    for (size_t n = 0; n < count; ++n) {
        const float* p = points + n * stride;
        if (!finitePoint(p)) continue;
        bool inside = true;
        for (int i = 0; i < 3; ++i) inside = inside && p[i] >= keepLo[i] && p[i] <= keepHi[i];
        if (!inside) {
            ++far;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::fmin(lo[i], p[i]);
            hi[i] = std::fmax(hi[i], p[i]);
        }
    }
    double extent = 0.0;
    for (int i = 0; i < 3; ++i) extent = std::fmax(extent, hi[i] - lo[i]);
    const double side = extent * scale;
    // The scale 1/side must be a normal float, or the points collapse or overflow.
    if (!(side > 0.0) || !(1.0 / side < static_cast<double>(std::numeric_limits<float>::max())) ||
        !(1.0 / side > static_cast<double>(std::numeric_limits<float>::min())))
        return Status::kDegenerateInput;
    XForm x = XForm::identity();
    for (int i = 0; i < 3; ++i) {
        x.m[i][i] = static_cast<float>(1.0 / side);
        x.m[i][3] = static_cast<float>(0.5 - 0.5 * (lo[i] + hi[i]) / side);
    }
    *out = x;
    if (farPoints != nullptr) *farPoints = far;
    return Status::kOk;
}

}  // namespace PoissonRecon
