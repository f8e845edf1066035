#include "core/image/parallel_copy.h"

#include "foundation/check.h"

#include <cstring>

namespace {

// Below this many bytes the threads' start costs more than the copy (a group costs tens of
// microseconds, a serial copy of a 512 x 604 strip over a hundred).
constexpr size_t kParallelBytes = size_t(1) << 18;

void copyRows(const cv::Mat& src, cv::Mat& dst) {
    const size_t rowBytes = src.cols * src.elemSize();
    if (src.total() * src.elemSize() < kParallelBytes || src.rows < 2) {
        src.copyTo(dst);
        return;
    }
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) std::memcpy(dst.ptr(y), src.ptr(y), rowBytes);
    });
}

}  // namespace

void cloneInParallel(const cv::Mat& src, cv::Mat& dst) {
    CHECK(src.dims <= 2) << "only two-dimensional images are copied in parallel";
    cv::Mat out(src.size(), src.type());
    copyRows(src, out);
    dst = out;
}

void copyInParallel(const cv::Mat& src, cv::Mat& dst) {
    CHECK(src.dims <= 2 && dst.size() == src.size() && dst.type() == src.type())
        << "a parallel copy needs a destination of the source's size and type";
    copyRows(src, dst);
}
