// The 31-channel HOG features: 18 contrast-sensitive and 9 contrast-insensitive orientation
// channels and 4 gradient-energy channels per cell, each histogram normalised by the energy of
// the four 2 x 2-cell blocks around its cell and clipped at 0.2.
//
// Based on: P. Felzenszwalb, R. Girshick, D. McAllester, D. Ramanan. Object Detection with
// Discriminatively Trained Part Based Models. IEEE TPAMI 32(9), 2010.
#include "face/detection/hog/hog_face_detector.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

uint8_t grad_bins[512 * 512];

namespace {

std::once_flag gradBinsFilled;

// Nine unit vectors 20 degrees apart cover half a circle; a negative product selects the opposite
// direction, bin o + 9. For a gradient (dx, dy) of (0, 10), bins 4 and 5 tie at 9.848 and the
// strict comparison keeps 4; (-10, 0) gives bin 9. A zero gradient stays in bin 0 but has no
// magnitude to vote with.
void fillBins() {
    static const float directions[9][2] = {{1.0f, 0.0f},     {0.9397f, 0.3420f},  {0.7660f, 0.6428f},
                                           {0.5f, 0.8660f},  {0.1736f, 0.9848f},  {-0.1736f, 0.9848f},
                                           {-0.5f, 0.8660f}, {-0.7660f, 0.6428f}, {-0.9397f, 0.3420f}};
    std::memset(grad_bins, 0, sizeof grad_bins);
    for (int dy = -255; dy <= 255; ++dy) {
        for (int dx = -255; dx <= 255; ++dx) {
            float best = 0;
            int bin = 0;
            for (int o = 0; o < 9; ++o) {
                const float d = directions[o][0] * float(dx) + directions[o][1] * float(dy);
                if (d > best) {
                    best = d;
                    bin = o;
                } else if (-d > best) {
                    best = -d;
                    bin = o + 9;
                }
            }
            grad_bins[(dy + 256) * 512 + (dx + 256)] = static_cast<uint8_t>(bin);
        }
    }
}

// A zeroed 64-byte-aligned float buffer of `count` elements.
void zeroed(fvec<float>& buffer, uint64_t count, const char* what) {
    buffer.release();
    CHECK(buffer.resize(count, true)) << "Unable to allocate memory for the HOG " << what << ": " << count
                                      << " floats";
}

// The columns whose gradients a row collects, as half-open ranges: groups of four from x = 1
// while a whole group lies before visibleX, kept from xStart on, ending the row past xEnd;
// after the last whole group, single pixels up to xEnd.
std::vector<std::pair<int, int>> visitedColumns(int visibleX, int xStart, int xEnd) {
    // For visibleX 63, xStart 10 and xEnd 20, the groups at 1, 5 and 9 are passed over, those at
    // 13 and 17 join into 13 to 21, and the group at 21 ends the row.
    std::vector<std::pair<int, int>> ranges;
    const auto add = [&](int a, int b) {
        if (a >= b) return;
        if (!ranges.empty() && ranges.back().second == a) ranges.back().second = b;
        else ranges.emplace_back(a, b);
    };
    int g = 1;
    for (; g + 3 < visibleX; g += 4) {
        if (g > xEnd) return ranges;
        if (g >= xStart) add(g, g + 4);
    }
    add(g, xEnd);
    return ranges;
}

}  // namespace

void compute_bins() { std::call_once(gradBinsFilled, fillBins); }

void compute_hog_features(cv::Mat& image, hog_data* features, int cellSize, int rowPadding, int colPadding,
                          int* center) {
    CHECK_NOTNULL(features);
    CHECK_EQ(image.type(), CV_8UC1) << "HOG features need an 8-bit single-channel image";
    CHECK(cellSize > 0 && rowPadding > 0 && colPadding > 0)
        << "HOG cell size " << cellSize << ", paddings " << rowPadding << " and " << colPadding;
    compute_bins();

    const int R = image.rows, C = image.cols, s = cellSize;
    // Emptied before the early returns, so the absence of values tells the caller that the image
    // was too small.
    features->values.resize(0);
    // Rounded to the nearest count: 100 pixels in cells of 8 make 13 cells, or 104 pixels, which
    // is why the visible range below is capped by the image size.
    const int cellsY = static_cast<int>(double(R) / s + 0.5);
    const int cellsX = static_cast<int>(double(C) / s + 0.5);
    if (cellsY == 0 || cellsX == 0) return;

    // One extra cell on each side takes the votes that interpolation sends past the outer cells,
    // so the voting loop needs no bounds tests.
    const int histCols = cellsX + 2;
    fvec<float> hist, energy;
    zeroed(hist, uint64_t(cellsY + 2) * histCols * 18, "histograms");
    zeroed(energy, uint64_t(cellsY) * cellsX, "energies");
    if (cellsY < 3 || cellsX < 3) return;

    // 13 cells with a padding of 10 give 11 + 9 = 20 rows, 4 of border before the features and 5
    // after.
    const int rows = cellsY - 2 + rowPadding - 1;
    const int cols = cellsX - 2 + colPadding - 1;
    features->rows = rows;
    features->cols = cols;
    features->values.release();
    const uint64_t planeSize = uint64_t(rows) * cols;
    CHECK(features->values.resize(planeSize * kHogPlanes, true))
        << "Unable to allocate memory for the HOG features: " << planeSize * kHogPlanes << " floats";

    // An exclusive limit: the last covered row is left out because the gradient at y also reads y
    // + 1. Starting at 1 does the same for y - 1.
    const int visibleY = std::min(cellsY * s, R) - 1;
    const int visibleX = std::min(cellsX * s, C) - 1;
    int yStart = 1, yEnd = visibleY, xStart = 1, xEnd = visibleX;
    if (center != nullptr) {
        // In 64 bits: a hint may lie anywhere.
        const int64_t cx = center[0], cy = center[1];
        const int64_t y0 = cy - R / 8, x0 = cx - C / 8;
        // A window wholly above or below the image leaves the start at or past the end, and the
        // row loop does not run.
        yStart = y0 <= 0 ? 1 : int(std::min<int64_t>(y0, visibleY));
        yEnd = int(std::max<int64_t>(std::min<int64_t>(visibleY, cy + R / 8), 0));
        xStart = x0 <= 0 ? 1 : int(std::min<int64_t>(x0, visibleX));
        xEnd = int(std::max<int64_t>(std::min<int64_t>(visibleX, cx + C / 8), 0));
    }

    // Horizontal cell and weights per column, computed once (they repeat every cell).
    std::vector<int> cellX(size_t(visibleX) + 4);
    std::vector<float> weightX0(cellX.size()), weightX1(cellX.size());
    for (size_t x = 0; x < cellX.size(); ++x) {
        // Position in cells, measured from cell centres. Pixel 12 with cells of 8 is at 1.0625:
        // cell 1 gets 0.9375 (weightX1) and cell 2 gets 0.0625 (weightX0). Pixel 3 is at -0.0625,
        // so floor is needed to reach cell -1; a plain cast would give 0.
        const float px = static_cast<float>((double(x) + 0.5) / s - 0.5);
        cellX[x] = static_cast<int>(std::floor(px));
        weightX0[x] = px - float(cellX[x]);
        weightX1[x] = 1.0f - weightX0[x];
    }

    const std::vector<std::pair<int, int>> columns = visitedColumns(visibleX, xStart, xEnd);
    // Per row, the magnitudes and table indices first (a loop the compiler vectorises), then
    // the votes into the histograms.
    std::vector<float> magnitude(cellX.size());
    std::vector<int> binIndex(cellX.size());
    float* H = hist.data();
    for (int y = yStart; y < yEnd; ++y) {
        const float py = static_cast<float>((double(y) + 0.5) / s - 0.5);
        const int iy = static_cast<int>(std::floor(py));
        const float wy0 = py - float(iy), wy1 = 1.0f - wy0;
        const uint8_t* __restrict above = image.ptr<uint8_t>(y - 1);
        const uint8_t* __restrict here = image.ptr<uint8_t>(y);
        const uint8_t* __restrict below = image.ptr<uint8_t>(y + 1);
        float* top = H + size_t(iy + 1) * histCols * 18;
        float* bottom = top + size_t(histCols) * 18;
        for (const auto& range : columns) {
            float* __restrict m = magnitude.data();
            int* __restrict index = binIndex.data();
            for (int x = range.first; x < range.second; ++x) {
                const int dx = int(here[x + 1]) - int(here[x - 1]);
                const int dy = int(below[x]) - int(above[x]);
                m[x] = std::sqrt(float(dx * dx + dy * dy));
                index[x] = (dy + 256) * 512 + (dx + 256);
            }
            for (int x = range.first; x < range.second; ++x) {
                const int b = grad_bins[index[x]];
                const float vx1 = weightX1[x] * m[x], vx0 = weightX0[x] * m[x];
                const size_t left = size_t(cellX[x] + 1) * 18 + b, right = left + 18;
                // The four weights sum to 1, so the magnitude is shared out among the 2 x 2
                // nearest cells.
                top[left] += wy1 * vx1;
                bottom[left] += wy0 * vx1;
                top[right] += wy1 * vx0;
                bottom[right] += wy0 * vx0;
            }
        }
    }

    float* E = energy.data();
    for (int r = 0; r < cellsY; ++r) {
        for (int c = 0; c < cellsX; ++c) {
            const float* h = H + (size_t(r + 1) * histCols + c + 1) * 18;
            float e = 0;
            // Opposite directions are added before squaring, so the energy ignores the sign of the
            // contrast.
            for (int o = 0; o < 9; ++o) e += (h[o] + h[o + 9]) * (h[o] + h[o + 9]);
            E[size_t(r) * cellsX + c] = e;
        }
    }

    // Keeps the division defined for a flat block: a sum of 0 gives a clip of 0.002 and a scale of
    // 50, and zero votes still yield 0.
    const float eps = 0.0001f;
    const int rowOffset = (rowPadding - 1) / 2, colOffset = (colPadding - 1) / 2;
    float* out = features->values.data();
    // The outermost cells get no features, since the four blocks need a neighbour on each side;
    // output (y, x) describes cell (y + 1, x + 1).
    for (int y = 0; y < cellsY - 2; ++y) {
        const float* e0 = E + size_t(y) * cellsX;
        const float* e1 = e0 + cellsX;
        const float* e2 = e1 + cellsX;
        for (int x = 0; x < cellsX - 2; ++x) {
            // Blocks lower-right, upper-right, lower-left, upper-left of the cell.
            const float sums[4] = {e1[x + 1] + e1[x + 2] + e2[x + 1] + e2[x + 2],
                                   e0[x + 1] + e0[x + 2] + e1[x + 1] + e1[x + 2],
                                   e1[x] + e1[x + 1] + e2[x] + e2[x + 1],
                                   e0[x] + e0[x + 1] + e1[x] + e1[x + 1]};
            float clip[4], scale[4];
            for (int k = 0; k < 4; ++k) {
                // Clip and scale together normalise, cut at 0.2 and halve. For a block norm of 10
                // the clip is 2 and the scale 0.05: a vote of 1 gives 0.05, one of 5 is cut to 2
                // and gives 0.1, so four blocks give at most 0.4.
                clip[k] = 0.2f * std::sqrt(sums[k] + eps);
                scale[k] = 0.1f / clip[k];
            }
            // One step for the skipped outer cell and one for the extra histogram cell.
            const float* h = H + (size_t(y + 2) * histCols + x + 2) * 18;
            float* cell = out + size_t(y + rowOffset) * cols + x + colOffset;
            float texture[4] = {0, 0, 0, 0};
            for (int o = 0; o < 18; ++o) {
                float v = 0;
                for (int k = 0; k < 4; ++k) {
                    const float t = std::min(h[o], clip[k]) * scale[k];
                    texture[k] += t;
                    v += t;
                }
                cell[o * planeSize] = v;
            }
            for (int o = 0; o < 9; ++o) {
                // Summed before clipping: votes of 1.5 and 1.5 with a clip of 2 count as 2, not 3.
                const float sum = h[o] + h[o + 9];
                float v = 0;
                for (int k = 0; k < 4; ++k) v += std::min(sum, clip[k]) * scale[k];
                cell[(18 + o) * planeSize] = v;
            }
            // One plane per block: texture[k] is the sum of the 18 signed channels as clipped and
            // scaled by block k.
            for (int k = 0; k < 4; ++k) cell[(27 + k) * planeSize] = 0.4714f * texture[k];
        }
    }
}
