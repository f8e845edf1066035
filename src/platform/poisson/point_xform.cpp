#include <cmath>
#include <limits>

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
    const XForm inv = inverse();
    const double det = static_cast<double>(m[0][0]) * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       static_cast<double>(m[0][1]) * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       static_cast<double>(m[0][2]) * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const double scale = std::cbrt(std::fabs(det));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = static_cast<float>(inv.m[j][i] * scale);
}

Status GetPointXForm(const float* points, size_t count, size_t stride, float scale, XForm* out) {
    if (!(scale > 0.0f) || out == nullptr || (count > 0 && points == nullptr)) return Status::kInvalidArgument;
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = std::numeric_limits<double>::infinity();
        hi[i] = -std::numeric_limits<double>::infinity();
    }
    size_t finite = 0;
    for (size_t n = 0; n < count; ++n) {
        const float* p = points + n * stride;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        ++finite;
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::fmin(lo[i], p[i]);
            hi[i] = std::fmax(hi[i], p[i]);
        }
    }
    if (finite == 0) return Status::kEmptyInput;
    double extent = 0.0;
    for (int i = 0; i < 3; ++i) extent = std::fmax(extent, hi[i] - lo[i]);
    const double side = extent * scale;
    if (!(side > 0.0) || !std::isfinite(1.0 / side)) return Status::kDegenerateInput;
    XForm x = XForm::identity();
    for (int i = 0; i < 3; ++i) {
        x.m[i][i] = static_cast<float>(1.0 / side);
        x.m[i][3] = static_cast<float>(0.5 - 0.5 * (lo[i] + hi[i]) / side);
    }
    *out = x;
    return Status::kOk;
}

}  // namespace PoissonRecon
