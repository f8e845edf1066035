// Based on: Burt, Adelson. A multiresolution spline with application to image mosaics. 1983
// (coarse colour and fine detail blended apart); the coarse scale is a screened Poisson field.
#include "texturing/blending/texture_blending.h"

#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "texturing/solvers/conjugate_gradients.h"
#include "texturing/solvers/grid_poisson_solver.h"
#include "texturing/solvers/screened_poisson_solver.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr size_t kNotSolved = std::numeric_limits<size_t>::max();

// The general system: 4-neighbour links across the wraps and the seam links between the
// pixels of one vertex (given in `full` pixels), solved from link lists.
std::vector<double> solveWithLinks(const std::vector<cv::Point>& pixels, const std::vector<size_t>& unknownOf,
                                   const std::vector<double>& extras, const std::vector<double>& rhs, cv::Size size,
                                   cv::Size full, bool horizontalWrap, bool verticalWrap,
                                   const std::vector<std::vector<cv::Point_<double>>>* seamLinks) {
    const int rows = size.height, cols = size.width;
    texturing_detail::ScreenedPoissonSystem system(pixels, 3);
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (size_t i = 0; i < pixels.size(); ++i) {
        const cv::Point p = pixels[i];
        for (const auto& o : offsets) {
            int nx = p.x + o[0], ny = p.y + o[1];
            if (horizontalWrap) nx = nx == cols ? 0 : (nx == -1 ? cols - 1 : nx);
            if (verticalWrap) ny = ny == rows ? 0 : (ny == -1 ? rows - 1 : ny);
            if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
            const size_t j = unknownOf[size_t(ny) * size_t(cols) + size_t(nx)];
            // Both rows list each other: one link per pair, taken from the lower row.
            if (j != kNotSolved && j > i) system.link(i, j);
        }
        system.extra(i) = extras[i];
        for (int c = 0; c < 3; ++c) system.rhs(i, c) = rhs[i * 3 + size_t(c)];
    }
    if (seamLinks != nullptr) {
        const double sx = double(cols) / full.width, sy = double(rows) / full.height;
        std::vector<size_t> linked;
        for (const auto& positions : *seamLinks) {
            if (positions.size() < 2) continue;
            linked.clear();
            for (const cv::Point_<double>& q : positions) {
                const double x = std::rint(q.x * sx), y = std::rint(q.y * sy);
                const bool inside = x >= 0 && y >= 0 && x < cols && y < rows;  // false for NaN
                linked.push_back(inside ? unknownOf[size_t(y) * size_t(cols) + size_t(x)] : kNotSolved);
            }
            for (size_t a = 1; a < linked.size(); ++a) {
                for (size_t b = 0; b < a; ++b) {
                    if (linked[a] != kNotSolved && linked[b] != kNotSolved) system.link(linked[a], linked[b]);
                }
            }
        }
    }
    // Parts that nothing draws to a value (zero data and screening terms) keep no shift.
    return system.solve({0.0, 0.0, 0.0});
}

// The two samples of bilinear resampling from `from` samples to `to`, as cv::resize's
// INTER_LINEAR places them (sample centres aligned, clamped at the ends), and the second's weight.
struct LinearTap {
    int first, second;
    float weight;
};

std::vector<LinearTap> linearTaps(int from, int to) {
    const double scale = double(from) / double(to);
    std::vector<LinearTap> taps(static_cast<size_t>(to));
    for (int d = 0; d < to; ++d) {
        float f = float((d + 0.5) * scale - 0.5);
        int first = cvFloor(f);
        f -= float(first);
        if (first < 0) first = 0, f = 0.0f;
        if (first >= from - 1) first = from - 1, f = 0.0f;
        taps[size_t(d)] = {first, std::min(first + 1, from - 1), f};
    }
    return taps;
}

// The rows of `weights` that hold a weight below 1 (the rows blendTextures rewrites) and, into
// `mask`, 255 at those weights and 0 elsewhere, for rows [begin, end) of both.
void markRewritten(const cv::Mat& weights, int begin, int end, cv::Mat& mask, int maskRow,
                   std::vector<unsigned char>& rewritten) {
    for (int y = begin; y < end; ++y) {
        const float* w = weights.ptr<float>(y);
        uchar* m = mask.ptr<uchar>(maskRow + y - begin);
        for (int x = 0; x < weights.cols; ++x) m[x] = w[x] < 1.0f ? 255 : 0;
        rewritten[size_t(y)] = std::memchr(m, 255, size_t(weights.cols)) != nullptr ? 1 : 0;
    }
}

// Working rows per band at least: each band pays for four resizes' set-up.
constexpr int kBandRows = 8;

// Bands of whole blocks of `factor` rows when the working height divides the texture's: a band
// of texture rows resizes to exactly its working rows (the taps of a whole-number scale repeat
// every block, and each block holds its rows' taps), so the mask and the four resizes run in
// one loop without a full-size mask.
void resizeInBands(const cv::Mat& texture, const cv::Mat& templateTexture, const cv::Mat& blendingWeights,
                   cv::Size size, cv::Mat& work, cv::Mat& workTemplate, cv::Mat& workWeights, cv::Mat& workMask,
                   cv::Mat& shift, std::vector<unsigned char>& rewritten) {
    const int factor = texture.rows / size.height;
    work.create(size, texture.type());
    workTemplate.create(size, texture.type());
    workWeights.create(size, CV_32FC1);
    workMask.create(size, CV_8UC1);
    shift.create(size, CV_32FC3);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        const cv::Range from(range.start * factor, range.end * factor);
        const cv::Size bandSize(size.width, range.size());
        cv::Mat mask(from.size(), texture.cols, CV_8UC1);
        markRewritten(blendingWeights, from.start, from.end, mask, 0, rewritten);
        const std::pair<cv::Mat, cv::Mat> resizes[] = {
            {texture.rowRange(from), work.rowRange(range)},
            {templateTexture.rowRange(from), workTemplate.rowRange(range)},
            {blendingWeights.rowRange(from), workWeights.rowRange(range)},
            {mask, workMask.rowRange(range)}};
        for (const auto& r : resizes) {
            cv::Mat out = r.second;
            cv::resize(r.first, out, bandSize, 0, 0, cv::INTER_LINEAR);
            CHECK_EXPANDED(out.data == r.second.data);
        }
        cv::Mat band = workMask.rowRange(range);
        cv::compare(band, 255, band, cv::CMP_EQ);
        cv::Mat bandShift = shift.rowRange(range);
        cv::subtract(work.rowRange(range), workTemplate.rowRange(range), bandShift, cv::noArray(), CV_32FC3);
        CHECK_EXPANDED(bandShift.data == shift.ptr(range.start));
    }, double(std::max(1, size.height / kBandRows)));
}

}  // namespace

void blendTextures(cv::Mat& texture, const cv::Mat& templateTexture, const cv::Mat& blendingWeights, cv::Size size,
                   float dataWeight, float screeningWeight, bool horizontalWrap, bool verticalWrap,
                   const std::vector<std::vector<cv::Point_<double>>>* seamLinks, const BlendedRows& blendedRows) {
    CHECK(texture.size() == templateTexture.size());
    CHECK(texture.size() == blendingWeights.size());
    CHECK(texture.type() == templateTexture.type());
    CHECK_EXPANDED(texture.type() == CV_8UC3);
    CHECK_EXPANDED(blendingWeights.type() == CV_32FC1);
    CHECK(size.width > 0 && size.height > 0) << "the working size must not be empty";

    const auto hand = [&](int begin, int end) {
        if (blendedRows && begin < end) blendedRows(begin, end);
    };
    // Hands rows [begin, end) whose `rewritten` flag is `flag`, in runs.
    std::vector<unsigned char> rewritten(size_t(texture.rows), 0);
    const auto handRuns = [&](int begin, int end, unsigned char flag) {
        for (int y = begin; y < end;) {
            if (rewritten[size_t(y)] != flag) {
                ++y;
                continue;
            }
            int last = y + 1;
            while (last < end && rewritten[size_t(last)] == flag) ++last;
            hand(y, last);
            y = last;
        }
    };
    // The working images and the shift: the working photo minus the working template, solved
    // over in place at the pixels of the system.
    cv::Mat work, workTemplate, workWeights, workMask, shift;
    if (size != texture.size() && !texture.empty() && texture.rows % size.height == 0) {
        resizeInBands(texture, templateTexture, blendingWeights, size, work, workTemplate, workWeights, workMask,
                      shift, rewritten);
    } else {
        cv::Mat fullMask(blendingWeights.size(), CV_8UC1);
        cv::parallel_for_(cv::Range(0, blendingWeights.rows), [&](const cv::Range& range) {
            markRewritten(blendingWeights, range.start, range.end, fullMask, range.start, rewritten);
        });
        if (size == texture.size()) {
            work = texture;
            workTemplate = templateTexture;
            workWeights = blendingWeights;
            workMask = fullMask;
        } else {
            // Four small resizes, each too short for OpenCV to share out: side by side instead.
            const std::pair<const cv::Mat*, cv::Mat*> resizes[] = {{&texture, &work},
                                                                   {&templateTexture, &workTemplate},
                                                                   {&blendingWeights, &workWeights},
                                                                   {&fullMask, &workMask}};
            cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
                for (int k = range.start; k < range.end; ++k) {
                    cv::resize(*resizes[k].first, *resizes[k].second, size, 0, 0, cv::INTER_LINEAR);
                }
            }, 4.0);
            workMask = workMask == 255;
        }
        cv::subtract(work, workTemplate, shift, cv::noArray(), CV_32FC3);
    }

    const int rows = size.height, cols = size.width;
    std::vector<cv::Point> pixels;
    for (int y = 0; y < rows; ++y) {
        const uchar* m = workMask.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            if (m[x] != 0) pixels.emplace_back(x, y);
        }
    }
    if (pixels.empty()) {
        // No pixel to rewrite (those below weight 1 resample to none that is wholly so).
        std::fill(rewritten.begin(), rewritten.end(), 0);
    }

    std::vector<double> extras(pixels.size()), rhs(pixels.size() * 3);
    bool held = true, solvable = true;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const float w = workWeights.at<float>(pixels[i]);
        const float data = w * dataWeight;
        extras[i] = double(data + (1.0f - w) * screeningWeight);
        held = held && extras[i] > 0.0 && std::isfinite(extras[i]);
        solvable = solvable && extras[i] >= 0.0 && std::isfinite(extras[i]);
        const cv::Vec3f s = shift.at<cv::Vec3f>(pixels[i]);
        for (int c = 0; c < 3; ++c) {
            rhs[i * 3 + size_t(c)] = double(s[c] * data);
            solvable = solvable && std::isfinite(rhs[i * 3 + size_t(c)]);
        }
    }
    const auto solve = [&] {
        if (pixels.empty()) return;
        std::vector<double> solution;
        if (held && !verticalWrap && seamLinks == nullptr) {
            // Only the grid's own links, every unknown held: solved on the grid without link lists.
            solution = texturing_detail::solveGridPoisson(workMask, extras, rhs, 3, horizontalWrap);
        } else {
            // The unknown at each pixel, for the link lists only.
            std::vector<size_t> unknownOf(size_t(rows) * size_t(cols), kNotSolved);
            for (size_t i = 0; i < pixels.size(); ++i) {
                unknownOf[size_t(pixels[i].y) * size_t(cols) + size_t(pixels[i].x)] = i;
            }
            solution = solveWithLinks(pixels, unknownOf, extras, rhs, size, texture.size(), horizontalWrap,
                                      verticalWrap, seamLinks);
        }
        for (size_t i = 0; i < pixels.size(); ++i) {
            cv::Vec3f& s = shift.at<cv::Vec3f>(pixels[i]);
            for (int c = 0; c < 3; ++c) s[c] = float(solution[i * 3 + size_t(c)]);
        }
    };
    // A system this small is factorised on one thread: the rows that keep their pixels are
    // handed on meanwhile, on the other threads. A larger solve keeps the threads for itself,
    // and one the solver refuses (a negative or non-finite term, a non-finite right-hand side)
    // fails before any row is handed.
    const bool alongside = blendedRows && solvable && pixels.size() <= texturing_detail::kDirectSize;
    if (alongside) {
        // Short chunks: they are shared out as threads free up (the solving one too), so that no
        // thread is left with a long last chunk while the others wait.
        constexpr int kHandRows = 8;
        const int chunks = (texture.rows + kHandRows - 1) / kHandRows;
        cv::parallel_for_(cv::Range(0, chunks + 1), [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) {
                if (k == 0) {
                    solve();
                } else {
                    handRuns((k - 1) * kHandRows, std::min(texture.rows, k * kHandRows), 0);
                }
            }
        }, double(chunks + 1));
    } else {
        solve();
    }
    // The shift is resampled to the texture's size bilinearly, pixel by pixel where it is used:
    // no full-size image of it.
    const std::vector<LinearTap> columns = linearTaps(cols, texture.cols), rowTaps = linearTaps(rows, texture.rows);
    cv::parallel_for_(cv::Range(0, texture.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            if (rewritten[size_t(y)] == 0) continue;
            cv::Vec3b* out = texture.ptr<cv::Vec3b>(y);
            const cv::Vec3b* base = templateTexture.ptr<cv::Vec3b>(y);
            const float* weight = blendingWeights.ptr<float>(y);
            const LinearTap ty = rowTaps[size_t(y)];
            const cv::Vec3f* above = shift.ptr<cv::Vec3f>(ty.first);
            const cv::Vec3f* below = shift.ptr<cv::Vec3f>(ty.second);
            for (int x = 0; x < texture.cols; ++x) {
                const float c = weight[x];
                if (!(c < 1.0f)) continue;
                const LinearTap tx = columns[size_t(x)];
                for (int k = 0; k < 3; ++k) {
                    const float top = above[tx.first][k] * (1.0f - tx.weight) + above[tx.second][k] * tx.weight;
                    const float bottom = below[tx.first][k] * (1.0f - tx.weight) + below[tx.second][k] * tx.weight;
                    const float s = top * (1.0f - ty.weight) + bottom * ty.weight;
                    out[x][k] = cv::saturate_cast<uchar>((float(base[x][k]) + s) * (1.0f - c) + float(out[x][k]) * c);
                }
            }
        }
        handRuns(range.start, range.end, 1);
        if (!alongside) handRuns(range.start, range.end, 0);
    });
}
