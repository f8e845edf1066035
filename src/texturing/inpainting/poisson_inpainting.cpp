// Based on: Perez, Gangnet, Blake. Poisson Image Editing. 2003 (the membrane fill with
// Dirichlet boundary values; here with a screening term towards a default colour).
#include "texturing/inpainting/poisson_inpainting.h"

#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "texturing/solvers/grid_poisson_solver.h"
#include "texturing/solvers/screened_poisson_solver.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int kOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

void checkMasks(const cv::Mat& image, const cv::Mat& mask, const cv::Mat* weights, cv::Size size, float k) {
    CHECK_EXPANDED(mask.type() == CV_8UC1);
    CHECK(mask.size() == image.size());
    if (weights != nullptr) {
        CHECK_EXPANDED(weights->type() == CV_8UC1);
        CHECK(weights->size() == image.size());
    }
    CHECK(size.width > 0 && size.height > 0) << "the working size must not be empty";
    CHECK(k >= 0.0f);
}

// (nx, ny) = p + offset o across the wraps; false when it lies outside the image.
bool neighbour(cv::Point p, const int o[2], int cols, int rows, bool horizontalWrap, bool verticalWrap, int& nx,
               int& ny) {
    nx = p.x + o[0], ny = p.y + o[1];
    if (horizontalWrap) nx = nx == cols ? 0 : (nx == -1 ? cols - 1 : nx);
    if (verticalWrap) ny = ny == rows ? 0 : (ny == -1 ? rows - 1 : ny);
    return nx >= 0 && ny >= 0 && nx < cols && ny < rows;
}

// Solves at the working size and writes the masked pixels of `work` (type T per channel)
// through `store`; `screening` gives the screening term of channel c.
template <typename T, typename Store, typename Screening>
bool fillWorkingImage(cv::Mat& work, const cv::Mat& workMask, const cv::Mat& workWeights, float k,
                      const std::vector<double>& fallback, bool horizontalWrap, bool verticalWrap,
                      const Screening& screening, const Store& store) {
    const int rows = work.rows, cols = work.cols, channels = work.channels();
    const size_t C = size_t(channels);
    // Unknowns in row-major order: each row's first number from the counts of the rows above.
    std::vector<size_t> rowStart(size_t(rows) + 1, 0);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) rowStart[size_t(y) + 1] = size_t(cv::countNonZero(workMask.row(y)));
    });
    for (size_t y = 0; y < size_t(rows); ++y) rowStart[y + 1] += rowStart[y];
    const size_t n = rowStart.back();
    if (n == 0) return false;
    std::vector<cv::Point> pixels(n);
    std::vector<double> extras(n, 0.0), rhs(n * C, 0.0);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const uchar* m = workMask.ptr<uchar>(y);
            size_t i = rowStart[size_t(y)];
            for (int x = 0; x < cols; ++x) {
                if (m[x] == 0) continue;
                const cv::Point p(x, y);
                pixels[i] = p;
                double extra = double(k);
                for (const auto& o : kOffsets) {
                    int nx = 0, ny = 0;
                    if (!neighbour(p, o, cols, rows, horizontalWrap, verticalWrap, nx, ny)) continue;
                    if (workMask.at<uchar>(ny, nx) != 0 || workWeights.at<uchar>(ny, nx) == 0) continue;
                    const T* v = work.ptr<T>(ny) + size_t(nx) * C;
                    for (size_t c = 0; c < C; ++c) rhs[i * C + c] += double(v[c]);
                    extra += 1.0;
                }
                for (int c = 0; c < channels; ++c) rhs[i * C + size_t(c)] += screening(c);
                extras[i] = extra;
                ++i;
            }
        }
    });
    std::vector<double> solution;
    // Without a wrap that joins rows the links are a grid's: the grid solver needs no link
    // lists (and gives unheld holes the fallback). Otherwise the link-list solver.
    if (!verticalWrap) {
        solution = texturing_detail::solveGridPoisson(workMask, extras, rhs, channels, horizontalWrap, fallback);
    } else {
        cv::Mat index(work.size(), CV_32SC1, cv::Scalar(-1));
        for (size_t i = 0; i < n; ++i) index.at<int>(pixels[i]) = int(i);
        texturing_detail::ScreenedPoissonSystem system(pixels, channels);
        for (size_t i = 0; i < n; ++i) {
            system.extra(i) = extras[i];
            for (int c = 0; c < channels; ++c) system.rhs(i, c) = rhs[i * C + size_t(c)];
            for (const auto& o : kOffsets) {
                int nx = 0, ny = 0;
                if (!neighbour(pixels[i], o, cols, rows, horizontalWrap, verticalWrap, nx, ny)) continue;
                // Row i holds -1 per offset that reaches j, and so does row j: one link per
                // such offset, taken from the lower row; a wrap back onto i itself cancels.
                const int j = index.at<int>(ny, nx);
                if (j >= 0 && size_t(j) > i) system.link(i, size_t(j));
            }
        }
        solution = system.solve(fallback);
    }
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (size_t i = rowStart[size_t(range.start)]; i < rowStart[size_t(range.end)]; ++i) {
            T* v = work.ptr<T>(pixels[i].y) + size_t(pixels[i].x) * C;
            for (size_t c = 0; c < C; ++c) v[c] = store(solution[i * C + c]);
        }
    });
    return true;
}

template <typename T, typename Store, typename Screening>
void inpaint(cv::Mat& image, const cv::Mat& mask, cv::Size size, cv::Mat* weights, float k,
             const std::vector<double>& fallback, bool horizontalWrap, bool verticalWrap, const Screening& screening,
             const Store& store) {
    const bool sameSize = size == image.size();
    cv::Mat work, workMask, workWeights;
    if (sameSize) {
        // The fill writes only masked pixels, after everything that can fail, and reads only
        // unmasked ones: it may go straight into the image.
        work = image;
        workMask = mask;
    } else {
        cv::resize(image, work, size, 0, 0, cv::INTER_LINEAR);
        cv::resize(mask, workMask, size, 0, 0, cv::INTER_LINEAR);
    }
    if (weights == nullptr) {
        workWeights = cv::Mat(size, CV_8UC1, cv::Scalar(255));
    } else if (sameSize) {
        workWeights = *weights;
    } else {
        cv::resize(*weights, workWeights, size, 0, 0, cv::INTER_LINEAR);
    }
    if (!fillWorkingImage<T>(work, workMask, workWeights, k, fallback, horizontalWrap, verticalWrap, screening,
                             store)) {
        return;
    }
    if (sameSize) return;
    cv::Mat back;
    cv::resize(work, back, image.size(), 0, 0, cv::INTER_LINEAR);
    back.copyTo(image, mask);
}

}  // namespace

void inpainting2D(cv::Mat image, const cv::Mat& mask, cv::Size size, cv::Mat* weights, float k, cv::Scalar colour,
                  bool horizontalWrap, bool verticalWrap) {
    CHECK_EXPANDED(image.type() == CV_MAKETYPE(CV_8U, image.channels()));
    CHECK(image.channels() <= 4);
    checkMasks(image, mask, weights, size, k);
    std::vector<double> fallback(size_t(image.channels()));
    for (size_t c = 0; c < fallback.size(); ++c) fallback[c] = colour[int(c)];
    inpaint<uchar>(
        image, mask, size, weights, k, fallback, horizontalWrap, verticalWrap,
        [&](int c) { return double(k) * colour[c]; }, [](double v) { return cv::saturate_cast<uchar>(v); });
}

void inpainting2DFloat(cv::Mat image, const cv::Mat& mask, cv::Size size, cv::Mat* weights, float k, float value,
                       bool horizontalWrap, bool verticalWrap) {
    CHECK(image.type() == CV_32FC1);
    checkMasks(image, mask, weights, size, k);
    inpaint<float>(
        image, mask, size, weights, k, {double(value)}, horizontalWrap, verticalWrap,
        [&](int) { return double(k * value); }, [](double v) { return float(v); });
}
