// Closed forms of the B-splines the kit is built from (internal to the kit).
#pragma once

#include <cmath>

namespace PoissonRecon {
namespace bspline {

// Centred quadratic B-spline of unit knot spacing (support -1.5 .. 1.5, integral 1).
inline double quadratic(double t) {
    const double a = std::fabs(t);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) return 0.5 * (1.5 - a) * (1.5 - a);
    return 0.0;
}

// Its integral from -infinity to t.
inline double quadraticCdf(double t) {
    if (t <= -1.5) return 0.0;
    if (t < -0.5) return (t + 1.5) * (t + 1.5) * (t + 1.5) / 6.0;
    if (t < 0.5) return 1.0 / 6.0 + 0.75 * (t + 0.5) - (t * t * t + 0.125) / 3.0;
    if (t < 1.5) return 1.0 - (1.5 - t) * (1.5 - t) * (1.5 - t) / 6.0;
    return 1.0;
}

// Weights of the three quadratic B-splines centred on cells first .. first+2 of unit size at
// the coordinate x (in cells); they sum to one.
inline void quadraticWeights(double x, int cells, int* first, double w[3]) {
    int c = static_cast<int>(std::floor(x));
    if (c < 0) c = 0;
    if (c > cells - 1) c = cells - 1;
    const double t = x - c - 0.5;
    w[0] = 0.5 * (0.5 - t) * (0.5 - t);
    w[1] = 0.75 - t * t;
    w[2] = 0.5 * (0.5 + t) * (0.5 + t);
    *first = c - 1;
}

// Its second antiderivative, zero below -1.5 (t + that at -t, so t above 1.5).
inline double quadraticCdf2(double t) {
    if (t <= -1.5) return 0.0;
    if (t < -0.5) return (t + 1.5) * (t + 1.5) * (t + 1.5) * (t + 1.5) / 24.0;
    if (t < 0.5) return 0.203125 + 0.5 * t + 0.375 * t * t - t * t * t * t / 12.0;
    if (t < 1.5) return t + (1.5 - t) * (1.5 - t) * (1.5 - t) * (1.5 - t) / 24.0;
    return t;
}

// One-dimensional integrals of the degree-1 elements of nodes lo .. hi (spacing h, `cells`
// cells on [0, 1], halved at the ends) against the normalised quadratic kernel centred at c
// with width w: value[i - lo] = integral of element x kernel, slope[i - lo] = integral of
// element' x kernel. From the kernel's antiderivatives at the nodes, shared by neighbours.
void elementKernelIntegrals(int lo, int hi, int cells, double h, double c, double w, double* value, double* slope);

// Degree-1 elements: mass and stiffness between node i and node i + offset (|offset| <= 1).
inline double mass1(int offset, int i, int cells, double h) {
    if (offset != 0) return h / 6.0;
    return (i == 0 || i == cells) ? h / 3.0 : 2.0 * h / 3.0;
}
inline double stiffness1(int offset, int i, int cells, double h) {
    if (offset != 0) return -1.0 / h;
    return (i == 0 || i == cells) ? 1.0 / h : 2.0 / h;
}

}  // namespace bspline
}  // namespace PoissonRecon
