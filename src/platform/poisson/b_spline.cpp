// Based on: Kazhdan, Bolitho, Hoppe. Poisson Surface Reconstruction. SGP 2006 (the splatted
// normal field and its constraints on the element basis).
#include <algorithm>

#include "platform/poisson/b_spline.h"

namespace PoissonRecon {
namespace bspline {

void elementKernelIntegrals(int i, int cells, double h, double c, double w, double* value, double* slope) {
    const double x = i * h;
    const auto cdf = [&](double at) { return quadraticCdf((at - c) / w); };
    double s = 0.0;
    if (i > 0) s += (cdf(x) - cdf(x - h)) / h;
    if (i < cells) s -= (cdf(x + h) - cdf(x)) / h;
    *slope = s;

    // The product is a cubic between consecutive break points: two Gauss points are exact.
    // Only where both the element and the kernel are non-zero.
    const double lo = std::max({0.0, x - h, c - 1.5 * w}), hi = std::min({1.0, x + h, c + 1.5 * w});
    if (!(hi > lo)) {
        *value = 0.0;
        return;
    }
    // Inner break points: the element's centre and the kernel's two inner knots, sorted.
    double breaks[5];
    int count = 0;
    breaks[count++] = lo;
    for (const double at : {x, c - 0.5 * w, c + 0.5 * w}) {
        if (!(at > lo && at < hi)) continue;
        int k = count++;
        for (; k > 1 && breaks[k - 1] > at; --k) breaks[k] = breaks[k - 1];
        breaks[k] = at;
    }
    breaks[count++] = hi;
    const double g = 0.5 / std::sqrt(3.0);
    double v = 0.0;
    for (int k = 0; k + 1 < count; ++k) {
        const double a = breaks[k], b = breaks[k + 1];
        if (!(b > a)) continue;
        const double mid = 0.5 * (a + b), len = b - a;
        for (const double at : {mid - g * len, mid + g * len}) {
            const double element = std::max(0.0, 1.0 - std::fabs(at - x) / h);
            v += 0.5 * len * element * quadratic((at - c) / w) / w;
        }
    }
    *value = v;
}

}  // namespace bspline
}  // namespace PoissonRecon
