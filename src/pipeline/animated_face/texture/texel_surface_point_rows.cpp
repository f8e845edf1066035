#include "pipeline/animated_face/texture/texel_surface_point_rows.h"

#include "foundation/check.h"
#include "texturing/masks/texel_surface_points.h"
#include "texturing/transfer/texture_transfer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace korvilan {

namespace {

bool isLevelProjected(unsigned char level) { return level != 0 && level != 85; }

// Rows per stripe: enough work per stripe to hide the loop's overhead, enough stripes to
// balance threads that a busy machine slows unevenly.
constexpr int kStripeRows = 8;

// Frees the emptied lists' array on a thread of its own beside the caller's work: at the
// pipeline's sizes its destructors read back a hundred megabytes, and the allocator folds its
// freed blocks together when the array goes. Joins on destruction, so the array is gone when the caller returns.
class ArrayReleaser {
public:
    explicit ArrayReleaser(std::vector<std::vector<size_t>>& lists) {
        worker = std::thread([owned = std::move(lists)]() mutable { std::vector<std::vector<size_t>>().swap(owned); });
    }
    ~ArrayReleaser() { worker.join(); }
    ArrayReleaser(const ArrayReleaser&) = delete;
    ArrayReleaser& operator=(const ArrayReleaser&) = delete;

private:
    std::thread worker;
};

}  // namespace

size_t numberTexelRows(const cv::Mat& levels, std::vector<int>& pixelIndex) {
    CHECK(levels.type() == CV_8UC1) << "texel levels must be 8-bit single-channel";
    const int rows = levels.rows, cols = levels.cols;
    pixelIndex.resize(levels.total());
    // Counted per row, then numbered from each row's first index: the serial order's numbers.
    std::vector<size_t> first(static_cast<size_t>(rows) + 1, 0);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const unsigned char* row = levels.ptr<unsigned char>(y);
            size_t count = 0;
            for (int x = 0; x < cols; ++x) {
                count += isLevelProjected(row[x]) ? 1 : 0;
            }
            first[static_cast<size_t>(y) + 1] = count;
        }
    });
    for (size_t y = 0; y < static_cast<size_t>(rows); ++y) {
        first[y + 1] += first[y];
    }
    CHECK_LE(first.back(), static_cast<size_t>(INT32_MAX)) << "too many texels to number";
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const unsigned char* row = levels.ptr<unsigned char>(y);
            int* index = pixelIndex.data() + static_cast<size_t>(y) * cols;
            int next = static_cast<int>(first[static_cast<size_t>(y)]);
            for (int x = 0; x < cols; ++x) {
                index[x] = isLevelProjected(row[x]) ? next++ : -1;
            }
        }
    });
    return first.back();
}

void computeTexelSurfacePointRows(const Mesh& mesh, const std::vector<unsigned char>& visibility,
                                  std::vector<std::vector<size_t>>& pixels2faces, cv::Mat& initialTextureMask,
                                  cv::Mat& projectedMask, std::vector<cv::Point3_<float>>& texturePoints3d,
                                  const std::vector<int>& pixelIndex, const std::function<void()>& meanwhile) {
    std::vector<std::vector<size_t>> lists;
    lists.swap(pixels2faces);
    const cv::Size textureSize = initialTextureMask.size();
    const size_t texels = static_cast<size_t>(textureSize.area());
    CHECK(initialTextureMask.type() == CV_8UC1);
    CHECK(projectedMask.type() == CV_8UC1 && projectedMask.size() == textureSize);
    CHECK_EQ(lists.size(), texels) << "one face list per texel";
    CHECK_EQ(pixelIndex.size(), texels) << "one index per texel";
    // The mesh's part of the body's contract, checked on no texels: the lists are checked by
    // the stripes that read them.
    const cv::Mat noTexels(cv::Size(), CV_8UC1);
    checkTexelSurfacePointInputs(mesh, visibility, {}, cv::Size(), noTexels, noTexels, {}, {});

    const ComputePixels3dBody body(mesh, visibility, lists, textureSize, initialTextureMask, projectedMask,
                                   texturePoints3d, pixelIndex);
    std::atomic<bool> faceOutside(false);
    const size_t faceCount = mesh.faces.size();
    // A stripe never runs past its block's end: two threads must never read and free one row.
    const auto stripe = [&](int first, int blockEnd) {
        const cv::Range rows(first, std::min(blockEnd, first + kStripeRows));
        const size_t begin = size_t(rows.start) * textureSize.width, end = size_t(rows.end) * textureSize.width;
        bool inside = true;
        for (size_t i = begin; i < end; ++i) {
            for (size_t face : lists[i]) {
                inside = inside && face < faceCount;
            }
        }
        if (inside) {
            body(rows);
        } else {
            faceOutside.store(true, std::memory_order_relaxed);
        }
        for (size_t i = begin; i < end; ++i) {
            std::vector<size_t>().swap(lists[i]);
        }
    };
    // Each stripe frees its own lists once read. The stripes are taken over the blocks the
    // lists were filled in, a thread staying in its block until it is done and only then
    // helping the next ones: the lists of one block came from one allocator arena, and two
    // threads freeing into one arena at once queue on it.
    const int blocks = std::max(1, cv::getNumThreads());
    std::vector<std::atomic<int>> next(static_cast<size_t>(blocks));
    for (int block = 0; block < blocks; ++block) {
        next[size_t(block)].store(pixels2facesFillBlock(block, blocks, textureSize.height).start);
    }
    cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
        for (int way = range.start; way < range.end; ++way) {
            for (int k = 0; k < blocks; ++k) {
                const int block = (way + k) % blocks;
                const int end = pixels2facesFillBlock(block, blocks, textureSize.height).end;
                for (int first = next[size_t(block)].fetch_add(kStripeRows); first < end;
                     first = next[size_t(block)].fetch_add(kStripeRows)) {
                    stripe(first, end);
                }
            }
        }
    }, blocks);
    CHECK(!faceOutside.load()) << "a listed face past the mesh";
    if (cv::getNumThreads() > 1) {
        const ArrayReleaser releaser(lists);
        meanwhile();
    } else {
        std::vector<std::vector<size_t>>().swap(lists);
        meanwhile();
    }
}

}  // namespace korvilan
