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
    double breaks[7];
    int count = 0;
    const double lo = std::max(0.0, x - h), hi = std::min(1.0, x + h);
    breaks[count++] = lo;
    breaks[count++] = hi;
    if (x > lo && x < hi) breaks[count++] = x;
    for (int k = 0; k < 4; ++k) {
        const double knot = c + (k - 1.5) * w;
        if (knot > lo && knot < hi) breaks[count++] = knot;
    }
    for (int k = 1; k < count; ++k)
        for (int j = k; j > 0 && breaks[j - 1] > breaks[j]; --j) std::swap(breaks[j - 1], breaks[j]);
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
