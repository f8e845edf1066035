// Based on: Badino, Huber, Park, Kanade. Fast and Accurate Computation of Surface Normals from
// Range Images. ICRA 2011 (the spherical-range-image method), here without remapping.
#include "mesh/normals/sri_without_remapping.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

// The horizontal and vertical angles of the ray through pixel (column j, row i).
template <typename F>
void rayAngles(const cv::Matx33d& K, F i, F j, F& theta, F& phi) {
    // Back-projects the pixel to the ray (x, y, 1). Theta is its angle in the horizontal plane and
    // phi its elevation from that plane, so the unit ray is (cos phi sin theta, sin phi, cos phi
    // cos theta). The row comes before the column in the parameters.
    const F x = (j - F(K(0, 2))) / F(K(0, 0)), y = (i - F(K(1, 2))) / F(K(1, 1));
    theta = std::atan(x);
    phi = std::asin(y / std::sqrt(x * x + y * y + F(1)));
}

// The normals of rows [stripe.start, stripe.end).
template <typename T>
struct ComputeNormalsBody {
    ComputeNormalsBody(const cv::Mat_<T>& range, const cv::Mat_<cv::Vec<T, 9>>& r_hat,
                       const cv::Mat_<cv::Vec2f>& theta_direction, const cv::Mat_<cv::Vec<T, 9>>& theta_stencil,
                       const cv::Mat_<T>& thetaKernel, const cv::Mat_<T>& phiKernel,
                       cv::Mat_<cv::Vec<T, 3>>& result, int w)
        : range(range), r_hat(r_hat), theta_direction(theta_direction), theta_stencil(theta_stencil),
          thetaKernel(thetaKernel), phiKernel(phiKernel), result(result), w(w) {}

    void operator()(const cv::Range& stripe) const {
        const int D = w / 2, rows = range.rows, cols = range.cols;
        // Kernels are w x 1 columns: continuous.
        const T* thetaTaps = thetaKernel[0];
        const T* phiTaps = phiKernel[0];
        // Row distance in elements of T, not bytes, so neighbouring rows can be reached by pointer
        // arithmetic even when rows are padded.
        const ptrdiff_t step = ptrdiff_t(range.step1());
        const T maxX = T(cols - 1), maxY = T(rows - 1);
        for (int i = stripe.start; i < stripe.end; ++i) {
            const T* rowCentre = range[i];
            const cv::Vec2f* direction = theta_direction[i];
            const cv::Vec<T, 9>* rotation = r_hat[i];
            const cv::Vec<T, 9>* stencil = theta_stencil.empty() ? nullptr : theta_stencil[i];
            cv::Vec<T, 3>* out = result[i];
            // Leaving out D columns per side, like the D rows excluded by the caller, keeps the
            // vertical taps and the 3 x 3 stencil inside the image.
            for (int j = D; j < cols - D; ++j) {
                T rPhi = 0, rTheta = 0;
                // Derivative of the range with respect to phi, taken straight down the image
                // column; the taps already contain the division by the phi step.
                for (int k = 0; k < w; ++k) rPhi += phiTaps[k] * rowCentre[ptrdiff_t(k - D) * step + j];
                if (stencil != nullptr) {
                    const T* s = stencil[j].val;
                    const T *above = rowCentre - step + j, *here = rowCentre + j, *below = rowCentre + step + j;
                    // Derivative with respect to theta in one weighted sum: cache() has folded the
                    // interpolation weights and derivative taps into these nine factors.
                    rTheta = s[0] * above[-1] + s[1] * above[0] + s[2] * above[1] + s[3] * here[-1] + s[4] * here[0] +
                             s[5] * here[1] + s[6] * below[-1] + s[7] * below[0] + s[8] * below[1];
                }
                const T dx = T(direction[j][0]), dy = T(direction[j][1]);
                // A camera that gives no finite direction here gives no normal either.
                if (stencil == nullptr && !(std::isfinite(dx) && std::isfinite(dy))) {
                    rTheta = std::numeric_limits<T>::quiet_NaN();
                }
                // Slow path used when no stencil exists: sample the range at w points spaced by
                // the theta step along the stored direction. The finiteness test must precede the
                // conversion to int, which is undefined for NaN.
                for (int k = 0; stencil == nullptr && std::isfinite(dx) && std::isfinite(dy) && k < w; ++k) {
                    // Bilinear, kept inside the image whatever the camera makes of the directions.
                    const T x = std::min(std::max(T(j) + T(k - D) * dx, T(0)), maxX);
                    const T y = std::min(std::max(T(i) + T(k - D) * dy, T(0)), maxY);
                    const int x0 = int(x), y0 = int(y);
                    // At the last column x0 + 1 would leave the image; there ax is 0, so repeating
                    // the column changes nothing. At x = 2.25 the blend is 0.75 of column 2 and
                    // 0.25 of column 3.
                    const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
                    const T ax = x - T(x0), ay = y - T(y0);
                    const T* top = range[y0];
                    const T* bottom = range[y1];
                    const T upper = top[x0] * (1 - ax) + top[x1] * ax;
                    const T lower = bottom[x0] * (1 - ax) + bottom[x1] * ax;
                    rTheta += thetaTaps[k] * (upper * (1 - ay) + lower * ay);
                }
                const cv::Vec<T, 9>& R = rotation[j];
                const T rho = 1 / rowCentre[j];
                // Matrix times (1, rTheta / r, rPhi / r): the reversed ray tilted by the relative
                // slopes of the range. R[4] is missing because that entry is zero for every angle.
                // With zero slopes on the optical axis the result is (0, 0, -1). A range of zero
                // or NaN at this pixel yields a normal of NaNs.
                cv::Vec<T, 3> n(R[0] + R[1] * rTheta * rho + R[2] * rPhi * rho, R[3] + R[5] * rPhi * rho,
                                R[6] + R[7] * rTheta * rho + R[8] * rPhi * rho);
                n *= 1 / std::sqrt(n.dot(n));
                // Orients normals towards the camera, which looks along +z.
                if (n[2] > 0) n = -n;
                out[j] = n;
            }
        }
    }

    // References only: the matrices passed to the constructor must outlive this object, as they do
    // within compute().
    const cv::Mat_<T>& range;
    const cv::Mat_<cv::Vec<T, 9>>& r_hat;
    const cv::Mat_<cv::Vec2f>& theta_direction;
    const cv::Mat_<cv::Vec<T, 9>>& theta_stencil;  // empty: sample along theta_direction
    const cv::Mat_<T>&thetaKernel, &phiKernel;
    cv::Mat_<cv::Vec<T, 3>>& result;
    int w;
};

}  // namespace

template <typename T>
SRIWithoutRemapping<T>::SRIWithoutRemapping(int rows, int cols, int window_size, int depth, const cv::Mat& K,
                                            int method)
    : rows_(rows), cols_(cols), depth_(depth), window_size_(window_size), method_(method) {
    CHECK_EQ(method, RGBD_NORMALS_METHOD_SRI_WITHOUT_REMAPPING);
    // The runtime depth must agree with T, because matrices are created with the one and accessed
    // as the other.
    CHECK_EQ(depth, cv::DataDepth<T>::value);
    // w - 1 neighbours per pixel; the angle steps divide by rows - 1 and cols - 1.
    CHECK(window_size == 3 || window_size == 5 || window_size == 7) << window_size;
    CHECK(rows >= 2 && cols >= 2) << rows << " x " << cols;
    CHECK(K.rows == 3 && K.cols == 3 && K.channels() == 1) << K.rows << " x " << K.cols;
    K.convertTo(K_, depth);
}

// Precomputes everything that depends only on the camera, image size and window, so compute() can
// be repeated for many range images. It has to run before the first compute() call.
template <typename T>
void SRIWithoutRemapping<T>::cache() {
    cv::Matx33d K;
    K_.convertTo(K, CV_64F);
    const int w = window_size_, rows = rows_, cols = cols_;

    // Normalised derivative taps per unit sample spacing, for example -0.5, 0, 0.5 for a window of
    // 3. They are divided by the real angular spacing later, through inv_theta_delta and
    // inv_phi_step.
    cv::getDerivKernels(kx_dx, ky_dx, 1, 0, w, true, depth_);
    cv::getDerivKernels(kx_dy, ky_dy, 0, 1, w, true, depth_);

    double unused, thetaMin, thetaMax, phiMin, phiMax;
    rayAngles<double>(K, 0, 0, thetaMin, unused);
    rayAngles<double>(K, 0, cols - 1, thetaMax, unused);
    // Phi also varies along a row, so its extremes are read in a column near the middle; theta
    // depends on the column alone.
    rayAngles<double>(K, 0, cols / 2 - 1, unused, phiMin);
    rayAngles<double>(K, rows - 1, cols / 2 - 1, unused, phiMax);
    // Average angle between neighbouring rows: n rows have n - 1 gaps, hence the minimum of two
    // rows and columns.
    phi_step = float((phiMax - phiMin) / (rows - 1));
    theta_step = float((thetaMax - thetaMin) / (cols - 1));

    euclidean_map.create(rows, cols);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            float theta, phi;
            rayAngles<float>(K, float(i), float(j), theta, phi);
            // Angles counted in mean steps from the first row or column, so theta runs from 0 to
            // cols - 1. The loop below turns them back into radians with the same step and offset.
            euclidean_map(i, j) = cv::Vec2f((theta - float(thetaMin)) / theta_step, (phi - float(phiMin)) / phi_step);
        }
    }

    r_hat.create(rows, cols);
    theta_direction.create(rows, cols);
    // Theta samples lie a twentieth of a mean column step apart, which normally keeps the whole
    // window within a pixel of its centre.
    const float delta = theta_step / 20;
    const int half = w / 2;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const T theta = T(euclidean_map(i, j)[0] * theta_step + float(thetaMin));
            const T phi = T(euclidean_map(i, j)[1] * phi_step + float(phiMin));
            const T st = std::sin(theta), ct = std::cos(theta), sp = std::sin(phi), cp = std::cos(phi);
            const cv::Matx<T, 3, 3> P(0, 1, 0, 0, 0, 1, 1, 0, 0);
            const cv::Matx<T, 3, 3> Rz(ct, -st, 0, st, ct, 0, 0, 0, 1);
            const cv::Matx<T, 3, 3> Ry(cp, 0, -sp, 0, 1, 0, sp, 0, cp);
            // The columns are now the unit ray and the unit tangents for growing theta and growing
            // phi.
            cv::Matx<T, 3, 3> R = P * Rz * Ry;
            // A step in theta moves a point on the unit sphere by only cos(phi), so the theta
            // slope is divided by it. This touches column 1 alone.
            for (int row = 0; row < 3; ++row) R(row, 1) /= cp;
            // Column 0 becomes minus the ray direction.
            R(0, 0) -= 2 * cp * st;
            R(1, 0) -= 2 * sp;
            R(2, 0) -= 2 * cp * ct;
            r_hat(i, j) = cv::Vec<T, 9>(R.val);

            // The mean central difference of the image position per step delta of theta, at
            // fixed phi: the projections of the unit-sphere points are taken by the pinhole
            // formula of cv::projectPoints with no rotation, translation or distortion.
            cv::Vec2d sum(0, 0);
            for (int m = half; m >= 1; --m) {
                cv::Vec2d side[2];
                for (int s = 0; s < 2; ++s) {
                    const float angle = float(theta) + (s == 0 ? -1.0f : 1.0f) * float(m) * delta;
                    const double X = std::sin(angle) * double(cp), Y = double(sp), Z = std::cos(angle) * double(cp);
                    side[s] = cv::Vec2d(K(0, 0) * X / Z + K(0, 2), K(1, 1) * Y / Z + K(1, 2));
                }
                // Points m steps to either side are 2m steps apart, so each term is about twice
                // the shift per step. For a window of 5 the two terms add up to four shifts, and
                // the division by w - 1 = 4 below gives one.
                sum += (side[1] - side[0]) / double(m);
            }
            theta_direction(i, j) = cv::Vec2f(sum * (1.0 / (w - 1)));
        }
    }
    inv_theta_delta = 1.0f / delta;
    inv_phi_step = 1.0f / phi_step;

    // For any usual camera the horizontal samples lie within a pixel of their pixel: their
    // bilinear weights, times the derivative taps, then fold into one 3 x 3 stencil.
    theta_stencil.release();
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const cv::Vec2f d = theta_direction(i, j);
            // One pixel whose outermost sample reaches a full pixel away is enough to give up the
            // stencil for the whole image. The negated form also catches NaN directions.
            if (!(std::fabs(half * d[0]) < 1 && std::fabs(half * d[1]) < 1)) return;
        }
    }
    const cv::Mat_<T> thetaKernel = kx_dx * double(inv_theta_delta);
    theta_stencil.create(rows, cols);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const T dx = T(theta_direction(i, j)[0]), dy = T(theta_direction(i, j)[1]);
            cv::Vec<T, 9> stencil = cv::Vec<T, 9>::all(0);
            for (int k = 0; k < w; ++k) {
                const T x = T(j) + T(k - half) * dx, y = T(i) + T(k - half) * dy;
                // Rounds down rather than towards zero, so a sample at -0.05 in column 0 gets x0 =
                // -1 and ax = 0.95, with weights still between 0 and 1.
                const T x0 = std::floor(x), y0 = std::floor(y);
                const T ax = x - x0, ay = y - y0, tap = thetaKernel(k);
                // Index of the upper left of the four interpolated pixels, counted row by row with
                // the centre at 4. It can be 0, 1, 3 or 4, so at + 4 stays within the nine
                // entries. A sample 0.05 to the right starts at 4 and gives 0.95 of its tap to the
                // centre and 0.05 to entry 5.
                const int at = (int(y0) - i + 1) * 3 + (int(x0) - j + 1);
                stencil[at] += tap * (1 - ax) * (1 - ay);
                stencil[at + 1] += tap * ax * (1 - ay);
                stencil[at + 3] += tap * (1 - ax) * ay;
                stencil[at + 4] += tap * ax * ay;
            }
            theta_stencil(i, j) = stencil;
        }
    }
}

// Takes the distance of each pixel from the camera centre, not its depth along z, and writes one
// unit normal per pixel, or NaNs where none is computed.
template <typename T>
void SRIWithoutRemapping<T>::compute(const cv::Mat& /*points*/, const cv::Mat& r, cv::Mat& normals) const {
    CHECK(!r_hat.empty()) << "cache() has not run";
    CHECK(r.rows == rows_ && r.cols == cols_ && r.type() == cv::DataType<T>::type)
        << r.rows << " x " << r.cols << " type " << r.type();
    const int w = window_size_, D = w / 2, rows = rows_, cols = cols_;
    // Dividing the taps by the sample spacing turns range differences into derivatives per radian.
    // The theta taps are used only when there is no stencil.
    cv::Mat_<T> thetaKernel = kx_dx * double(inv_theta_delta), phiKernel = ky_dy * double(inv_phi_step);
    const T nan = std::numeric_limits<T>::quiet_NaN();
    normals.create(rows, cols, CV_MAKETYPE(cv::DataDepth<T>::value, 3));
    // The type matches, so this header shares the pixels of `normals` and writing through it fills
    // the output.
    cv::Mat_<cv::Vec<T, 3>> result = normals;
    // The border band is not computed.
    const cv::Vec<T, 3> none(nan, nan, nan);
    for (int i = 0; i < rows; ++i) {
        cv::Vec<T, 3>* out = result[i];
        // For a window of 5, D is 2 and a frame two pixels wide is set to NaN.
        const bool band = i < D || i >= rows - D;
        for (int j = 0; j < cols; ++j) {
            if (band || j < D || j >= cols - D) out[j] = none;
        }
    }
    const cv::Mat_<T> range = r;
    // One pass on the calling thread: with the stencil it already outruns the remapping method.
    const ComputeNormalsBody<T> body(range, r_hat, theta_direction, theta_stencil, thetaKernel, phiKernel, result, w);
    // With fewer than 2D rows, rows - D falls below D; the maximum then makes the range empty
    // instead of reversed.
    body(cv::Range(D, std::max(D, rows - D)));
}

template <typename T>
void SRIWithoutRemapping<T>::operator()(cv::InputArray pointsIn, cv::OutputArray normalsOut) const {
    const cv::Mat points = pointsIn.getMat();
    CHECK(points.type() == CV_32FC3 || points.type() == CV_64FC3) << "type " << points.type();
    CHECK(points.rows == rows_ && points.cols == cols_) << points.rows << " x " << points.cols;
    cv::Mat converted = points;
    // Only the header was copied above; the points are converted only when their precision differs
    // from T.
    if (points.depth() != depth_) points.convertTo(converted, depth_);
    cv::Mat_<T> r(rows_, cols_);
    for (int i = 0; i < rows_; ++i) {
        const cv::Vec<T, 3>* p = converted.ptr<cv::Vec<T, 3>>(i);
        // Euclidean length of the point, so (1, 2, 2) has range 3. A NaN coordinate makes the
        // range NaN and, through it, the normal.
        for (int j = 0; j < cols_; ++j) r(i, j) = std::sqrt(p[j].dot(p[j]));
    }
    // Allocated with the size and type that compute() asks for, so its own create() keeps this
    // buffer and the results land in the caller's array.
    normalsOut.create(rows_, cols_, CV_MAKETYPE(depth_, 3));
    cv::Mat normals = normalsOut.getMat();
    compute(converted, r, normals);
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations named here.
template class SRIWithoutRemapping<float>;
template class SRIWithoutRemapping<double>;
