// Based on: Kazhdan, Bolitho, Hoppe. Poisson Surface Reconstruction. SGP 2006 (the splatted
// normal field and its constraints on the element basis).
#include "platform/poisson/b_spline.h"

namespace PoissonRecon {
namespace bspline {

void elementKernelIntegrals(int lo, int hi, int cells, double h, double c, double w, double* value, double* slope) {
    // An element is a hat of half-width h: integrating by parts twice turns its integral
    // against the kernel into second differences of the kernel's second antiderivative
    // (scaled by w), its derivative's integral into first differences of the first.
    const double first = c - 1.5 * w, last = c + 1.5 * w;
    const auto t = [&](int k) { return (k * h - c) / w; };
    double q1Prev = 0.0, q2Prev = 0.0;
    if (lo > 0) {
        q1Prev = quadraticCdf(t(lo - 1));
        q2Prev = quadraticCdf2(t(lo - 1));
    }
    double q1 = quadraticCdf(t(lo)), q2 = quadraticCdf2(t(lo));
    for (int i = lo; i <= hi; ++i) {
        double q1Next = 0.0, q2Next = 0.0;
        if (i < cells) {
            q1Next = quadraticCdf(t(i + 1));
            q2Next = quadraticCdf2(t(i + 1));
        }
        double s = 0.0;
        if (i > 0) s += (q1 - q1Prev) / h;
        if (i < cells) s -= (q1Next - q1) / h;
        slope[i - lo] = s;
        const double x = i * h;
        double v = 0.0;
        if (x + h > first && x - h < last) {
            if (i == 0) v = w * (q2Next - q2) / h - q1;
            else if (i == cells) v = q1 - w * (q2 - q2Prev) / h;
            else v = w * ((q2Next - q2) - (q2 - q2Prev)) / h;
        }
        value[i - lo] = v;
        q1Prev = q1;
        q2Prev = q2;
        q1 = q1Next;
        q2 = q2Next;
    }
}

}  // namespace bspline
}  // namespace PoissonRecon
