// Periodic interpolating splines by spectral prefiltering and repeated convolution with a hat.
// Based on: Unser, Aldroubi, Eden. B-spline signal processing. IEEE Trans. Signal Process. 1993.
#include "texturing/masks/face_region_masks.h"

#include "foundation/check.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Points held as D coordinates each.
template <int D>
void interpolate(std::vector<std::array<float, D>>& points, int r, int n) {
    const size_t N = points.size();
    const size_t M = N * size_t(n);
    const double pi = 3.14159265358979323846;

    // Prefilter: the sampled B-spline's spectrum, its aliases folded in.
    std::vector<float> H(N);
    // Set directly because the formula below would multiply 0 by infinity at k = 0; its limit
    // there is 1, which keeps the mean of the points.
    H[0] = 1.0f;
    for (size_t k = 1; k < N; ++k) {
        double sum = 0;
        for (int j = 0; j < n; ++j) {
            sum += std::pow(2.0 * n * std::sin(pi * double(k + size_t(j) * N) / double(M)), -2.0 * r);
        }
        // This is the factor by which the hat passes below damp frequency k at the input points.
        // For r = 1 it is 1 throughout, leaving plain linear interpolation. For r = 2, N = 4, n =
        // 2, k = 2 the sum is 2 / 64 and the front factor 16, giving 0.5. It is never 0 for 0 < k
        // < N, so the later division is defined.
        H[k] = float(std::pow(2.0 * std::sin(pi * double(k) / double(N)), 2.0 * r) * sum);
    }

    // Discrete Fourier transform, accumulated in single precision.
    std::vector<std::array<float, D>> C(N), S(N);
    for (size_t k = 0; k < N; ++k) {
        std::array<float, D> c{}, s{};
        for (size_t j = 0; j < N; ++j) {
            const double angle = -2.0 * pi * double(k) * double(j) / double(N);
            const float cs = float(std::cos(angle)), sn = float(std::sin(angle));
            for (int d = 0; d < D; ++d) {
                c[d] += points[j][d] * cs;
                s[d] += points[j][d] * sn;
            }
        }
        C[k] = c;
        S[k] = s;
    }

    // Spline coefficients.
    std::vector<std::array<double, D>> coefficients(N);
    for (size_t j = 0; j < N; ++j) {
        std::array<double, D> sum{};
        for (size_t k = 0; k < N; ++k) {
            const double angle = 2.0 * pi * double(k) * double(j) / double(N);
            const double cs = std::cos(angle), sn = std::sin(angle);
            // Real part of the inverse transform; the imaginary parts cancel because the points
            // are real and H[k] equals H[N - k]. Dividing by H boosts in advance what the hat
            // passes will damp, so the final curve goes through the points.
            for (int d = 0; d < D; ++d) sum[d] += (double(C[k][d]) * cs - double(S[k][d]) * sn) / double(H[k]);
        }
        for (int d = 0; d < D; ++d) coefficients[j][d] = sum[d] / double(N);
    }

    // The hat of half-width n, wrapped; only its 2n - 1 non-zero taps are visited.
    std::vector<double> w(M, 0.0);
    // For n = 4 the taps are 1, 0.75, 0.5, 0.25 at the start and 0.25, 0.5, 0.75 at the end. With
    // at least two points M is 2n or more, so the two slopes do not overlap.
    for (size_t m = 0; m < M; ++m) {
        if (m < size_t(n)) w[m] = double(n - int(m)) / n;
        else if (m + size_t(n) > M) w[m] = double(int(m) + n - int(M)) / n;
    }
    // The remainder of a negative number is negative in C++, hence the added M: for M = 8, -3
    // becomes 5.
    const auto wrap = [M](long long i) { return size_t(((i % (long long)M) + (long long)M) % (long long)M); };

    // First level: linear interpolation of the coefficients.
    std::vector<std::array<double, D>> q(M);
    for (size_t i = 0; i < M; ++i) {
        std::array<double, D> sum{};
        for (size_t k = 0; k < N; ++k) {
            // Coefficient k sits at sample k n. With n = 4, sample 5 takes 0.75 of coefficient 1
            // and 0.25 of coefficient 2.
            const double weight = w[wrap((long long)i - (long long)(k * size_t(n)))];
            if (weight == 0.0) continue;
            for (int d = 0; d < D; ++d) sum[d] += weight * coefficients[k][d];
        }
        q[i] = sum;
    }
    // Each further level: one cyclic convolution with the hat, raising the degree by 2.
    std::vector<std::array<double, D>> next(M);
    for (int level = 1; level < r; ++level) {
        for (size_t j = 0; j < M; ++j) {
            std::array<double, D> sum{};
            for (long long m = -(n - 1); m <= n - 1; ++m) {
                const double weight = w[wrap(m)];
                const std::array<double, D>& v = q[wrap((long long)j - m)];
                for (int d = 0; d < D; ++d) sum[d] += weight * v[d];
            }
            // The taps add up to n, so the division keeps constant contours unchanged. Results go
            // to `next` because later samples still read the old `q`.
            for (int d = 0; d < D; ++d) next[j][d] = sum[d] / n;
        }
        q.swap(next);
    }

    // Input point i comes back at index i n, up to rounding, and the last n - 1 samples lead from
    // the last point back to the first.
    points.resize(M);
    for (size_t i = 0; i < M; ++i) {
        for (int d = 0; d < D; ++d) points[i][d] = float(q[i][d]);
    }
}

}  // namespace

// Replaces the closed contour by n times as many points, 12 becoming 60 for n = 5, on a spline of
// degree 2r - 1. The checks run before `points` is touched.
void interpolateContour(std::vector<cv::Point_<float>>& points, int r, int n) {
    CHECK(points.size() > 1);
    CHECK(r > 0);
    CHECK(n > 1);
    std::vector<std::array<float, 2>> work(points.size());
    for (size_t i = 0; i < points.size(); ++i) work[i] = {points[i].x, points[i].y};
    interpolate<2>(work, r, n);
    points.resize(work.size());
    for (size_t i = 0; i < work.size(); ++i) points[i] = {work[i][0], work[i][1]};
}

// Each coordinate is interpolated on its own, so z has no influence on x and y.
void interpolateContour(std::vector<cv::Point3_<float>>& points, int r, int n) {
    CHECK(points.size() > 1);
    CHECK(r > 0);
    CHECK(n > 1);
    std::vector<std::array<float, 3>> work(points.size());
    for (size_t i = 0; i < points.size(); ++i) work[i] = {points[i].x, points[i].y, points[i].z};
    interpolate<3>(work, r, n);
    points.resize(work.size());
    for (size_t i = 0; i < work.size(); ++i) points[i] = {work[i][0], work[i][1], work[i][2]};
}
