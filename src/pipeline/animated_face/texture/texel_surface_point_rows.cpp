#include "pipeline/animated_face/texture/texel_surface_point_rows.h"

#include "foundation/check.h"
#include "texturing/masks/texel_surface_points.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace korvilan {

namespace {

bool isLevelProjected(unsigned char level) { return level != 0 && level != 85; }

// Rows per stripe: enough work per stripe to hide the loop's overhead, enough stripes to
// balance threads that a busy machine slows unevenly.
constexpr int kStripeRows = 8;

// Frees the face lists of finished stripes in stripe order, on a thread of its own.
class ListReleaser {
public:
    ListReleaser(std::vector<std::vector<size_t>>& lists, int width, int stripes)
        : lists(lists), width(static_cast<size_t>(width)), done(static_cast<size_t>(stripes)) {
        for (std::atomic<bool>& flag : done) {
            flag.store(false, std::memory_order_relaxed);
        }
        worker = std::thread([this] { run(); });
    }
    ~ListReleaser() { finish(); }

    void stripeDone(int stripe) {
        done[static_cast<size_t>(stripe)].store(true, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mutex);
        wake.notify_one();
    }

    // Frees what is left (all stripes count as done) and joins.
    void finish() {
        if (!worker.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            allDone = true;
        }
        wake.notify_one();
        worker.join();
    }

private:
    void run() {
        for (size_t stripe = 0; stripe < done.size(); ++stripe) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return allDone || done[stripe].load(std::memory_order_acquire); });
            }
            const size_t begin = stripe * kStripeRows * width;
            const size_t end = std::min(lists.size(), begin + kStripeRows * width);
            for (size_t i = begin; i < end; ++i) {
                std::vector<size_t>().swap(lists[i]);
            }
        }
    }

    std::vector<std::vector<size_t>>& lists;
    const size_t width;
    std::vector<std::atomic<bool>> done;
    std::mutex mutex;
    std::condition_variable wake;
    bool allDone = false;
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
    const int stripes = (textureSize.height + kStripeRows - 1) / kStripeRows;
    std::unique_ptr<ListReleaser> releaser;
    if (cv::getNumThreads() > 1) {
        releaser = std::make_unique<ListReleaser>(lists, textureSize.width, stripes);
    }
    std::atomic<bool> faceOutside(false);
    const size_t faceCount = mesh.faces.size();
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        for (int stripe = range.start; stripe < range.end; ++stripe) {
            const cv::Range rows(stripe * kStripeRows, std::min(textureSize.height, (stripe + 1) * kStripeRows));
            bool inside = true;
            for (size_t i = size_t(rows.start) * textureSize.width; i < size_t(rows.end) * textureSize.width; ++i) {
                for (size_t face : lists[i]) {
                    inside = inside && face < faceCount;
                }
            }
            if (inside) {
                body(rows);
            } else {
                faceOutside.store(true, std::memory_order_relaxed);
            }
            if (releaser) {
                releaser->stripeDone(stripe);
            }
        }
    }, stripes);
    CHECK(!faceOutside.load()) << "a listed face past the mesh";
    meanwhile();
    if (releaser) {
        releaser->finish();
    } else {
        std::vector<std::vector<size_t>>().swap(lists);
    }
}

}  // namespace korvilan
