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

// Solves at the working size and writes the masked pixels of `work` (type T per channel)
// through `store`; `screening` gives the screening term of channel c.
template <typename T, typename Store, typename Screening>
bool fillWorkingImage(cv::Mat& work, const cv::Mat& workMask, const cv::Mat& workWeights, float k,
                      const std::vector<double>& fallback, bool horizontalWrap, bool verticalWrap,
                      const Screening& screening, const Store& store) {
    const int rows = work.rows, cols = work.cols, channels = work.channels();
    std::vector<cv::Point> pixels;
    cv::Mat index(work.size(), CV_32SC1, cv::Scalar(-1));
    for (int y = 0; y < rows; ++y) {
        const uchar* m = workMask.ptr<uchar>(y);
        int* idx = index.ptr<int>(y);
        for (int x = 0; x < cols; ++x) {
            if (m[x] != 0) {
                idx[x] = int(pixels.size());
                pixels.emplace_back(x, y);
            }
        }
    }
    if (pixels.empty()) return false;
    // With a screening term every unknown is held and no wrap joins rows: the grid solver
    // needs no link lists. Otherwise the link-list solver, which also handles unheld holes.
    const bool onGrid = k > 0.0f && !verticalWrap;
    std::vector<double> extras(pixels.size(), 0.0), rhs(pixels.size() * size_t(channels), 0.0);
    std::vector<std::pair<size_t, size_t>> links;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const cv::Point p = pixels[i];
        double extra = double(k);
        for (const auto& o : kOffsets) {
            int nx = p.x + o[0], ny = p.y + o[1];
            if (horizontalWrap) nx = nx == cols ? 0 : (nx == -1 ? cols - 1 : nx);
            if (verticalWrap) ny = ny == rows ? 0 : (ny == -1 ? rows - 1 : ny);
            if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
            const int j = index.at<int>(ny, nx);
            if (j >= 0) {
                // Row i holds -1 per offset that reaches j, and so does row j: one link per
                // such offset, taken from the lower row; a wrap back onto i itself cancels.
                if (!onGrid && size_t(j) > i) links.emplace_back(i, size_t(j));
            } else if (workWeights.at<uchar>(ny, nx) != 0) {
                const T* v = work.ptr<T>(ny) + size_t(nx) * size_t(channels);
                for (int c = 0; c < channels; ++c) rhs[i * size_t(channels) + size_t(c)] += double(v[c]);
                extra += 1.0;
            }
        }
        for (int c = 0; c < channels; ++c) rhs[i * size_t(channels) + size_t(c)] += screening(c);
        extras[i] = extra;
    }
    std::vector<double> solution;
    if (onGrid) {
        solution = texturing_detail::solveGridPoisson(workMask, extras, rhs, channels, horizontalWrap);
    } else {
        texturing_detail::ScreenedPoissonSystem system(pixels, channels);
        for (size_t i = 0; i < pixels.size(); ++i) {
            system.extra(i) = extras[i];
            for (int c = 0; c < channels; ++c) system.rhs(i, c) = rhs[i * size_t(channels) + size_t(c)];
        }
        for (const auto& l : links) system.link(l.first, l.second);
        solution = system.solve(fallback);
    }
    for (size_t i = 0; i < pixels.size(); ++i) {
        T* v = work.ptr<T>(pixels[i].y) + size_t(pixels[i].x) * size_t(channels);
        for (int c = 0; c < channels; ++c) v[c] = store(solution[i * size_t(channels) + size_t(c)]);
    }
    return true;
}

template <typename T, typename Store, typename Screening>
void inpaint(cv::Mat& image, const cv::Mat& mask, cv::Size size, cv::Mat* weights, float k,
             const std::vector<double>& fallback, bool horizontalWrap, bool verticalWrap, const Screening& screening,
             const Store& store) {
    const bool sameSize = size == image.size();
    cv::Mat work, workMask, workWeights;
    if (sameSize) {
        work = image.clone();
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
    if (!sameSize) {
        cv::Mat back;
        cv::resize(work, back, image.size(), 0, 0, cv::INTER_LINEAR);
        work = back;
    }
    work.copyTo(image, mask);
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
