/*
 * Works on dense row-major matrices with plain loops: products against a transposed right operand,
 * transposes, symmetric sums, a block-wise accumulation, and tools to checksum, print or compare a
 * matrix with a stored copy. Large or specially flagged products leave gemm for _fast_gemm, and
 * the dump functions end in dumpRows. The functions share no state; strides count elements, and a
 * leading dimension of 0 stands for tightly packed rows.
 */
#include "nn/dense_linalg.h"

#include "foundation/check.h"
#include "foundation/aligned_memory.h"
#include "nn/fast_gemm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// B is stored as n rows of k, so entry (i, j) is row i of A dotted with row j of B.
void gemm(double* C, const double* A, const double* B, uint64_t m, uint64_t n, uint64_t k,
          double factor, uint64_t ldc, uint64_t lda, uint64_t ldb, int flags) {
    const uint32_t f = static_cast<uint32_t>(flags);
    // Flags 0x20 and 0x8 keep even a large product in the loop below, unless a bit of 0x40020003
    // forces the fast path.
    if ((f & 0x40020003u) || (m >= 15 && n >= 15 && k >= 8 && !(f & 0x80000028u))) {
        const MatrixTyped<double> a(A, m, k, lda), b(B, n, k, ldb);
        _fast_gemm<double>(C, a, b, ldc, flags, factor, nullptr, nullptr);
        return;
    }
    if (!ldc) ldc = n;
    if (!lda) lda = k;
    if (!ldb) ldb = k;
    const bool sym = f & 0x30u;
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = sym ? i : 0; j < n; ++j) {
            // Flag 0x8 reads A as lower triangular, 0x4 as upper: for i = 2 and k = 5 they sum l =
            // 0..2 and l = 2..4. With both set, 0x8 wins.
            uint64_t l0 = 0, l1 = k;
            if (f & 0x8u) l1 = std::min(k, i + 1);
            else if (f & 0x4u) l0 = i;
            double s = 0;
            for (uint64_t l = l0; l < l1; ++l) s += A[i * lda + l] * B[j * ldb + l];
            // Adds the mirrored product; row j of A is read here, so A needs n rows too.
            if (f & 0x20u)
                for (uint64_t l = 0; l < k; ++l) s += A[j * lda + l] * B[i * ldb + l];
            // With factor 0 the old C is not read, so it may be uninitialised.
            const double v = factor == 0 ? s : C[i * ldc + j] + factor * s;
            C[i * ldc + j] = v;
            // What C held below the diagonal is overwritten, even when accumulating.
            if (sym && j < m) C[j * ldc + i] = v;
        }
}

// Each dot product of two rows of A is computed once and stored on both sides of the diagonal. out
// must not overlap A, whose rows are still read after the first writes.
void mul_trans(const double* A, double* out, uint64_t n, uint64_t m, uint64_t lda, uint64_t ldo) {
    if (!lda) lda = m;
    if (!ldo) ldo = n;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = i; j < n; ++j) {
            double s = 0;
            for (uint64_t l = 0; l < m; ++l) s += A[i * lda + l] * A[j * lda + l];
            out[i * ldo + j] = s;
            out[j * ldo + i] = s;
        }
}

void transpose(double* dst, const double* src, uint64_t rows, uint64_t cols, uint64_t ld_dst,
               uint64_t ld_src) {
    if (!ld_dst) ld_dst = rows;
    if (!ld_src) ld_src = cols;
    // The copy loop below would overwrite entries it has yet to read, so in place each pair is
    // swapped once. ld_dst is ignored here.
    if (dst == src) {
        const uint64_t n = std::min(rows, cols);
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t j = i + 1; j < n; ++j) std::swap(dst[i * ld_src + j], dst[j * ld_src + i]);
        return;
    }
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) dst[j * ld_dst + i] = src[i * ld_src + j];
}

void sym_add(double* M, uint64_t n, uint64_t ld) {
    if (!ld) ld = n;
    for (uint64_t i = 0; i < n; ++i) {
        M[i * ld + i] *= 2;
        // Each pair is visited once, before either entry has changed: 3 and 5 both become 8.
        for (uint64_t j = i + 1; j < n; ++j) M[i * ld + j] = M[j * ld + i] = M[i * ld + j] + M[j * ld + i];
    }
}

int checksum(const double* M, uint64_t rows, uint64_t cols, uint64_t ld) {
    if (!ld) ld = cols;
    uint32_t sum = 0;
    // Row i adds its first 2*cols - i words, so with cols 4 row 3 adds 5. The bound on i keeps
    // that unsigned count from wrapping.
    for (uint64_t i = 0; i < rows && i < 2 * cols; ++i) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(M + i * ld);
        for (uint64_t w = 0; w < 2 * cols - i; ++w) {
            uint32_t word;
            std::memcpy(&word, row + w * 4, 4);
            sum += word;
        }
    }
    return static_cast<int>(sum);
}

// When path can't be opened for reading, M is recorded there and a complete write counts as a
// match; later calls compare against it. M must span rows * ld elements, trailing padding
// included.
bool match_mat1(const double* M, uint64_t rows, uint64_t cols, uint64_t ld, const char* path) {
    if (!ld) ld = cols;
    const uint64_t count = rows * ld;
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path, "rb"), std::fclose);
    if (!in) {
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path, "wb"), std::fclose);
        if (!out) return false;
        return std::fwrite(M, sizeof(double), count, out.get()) == count;
    }
    std::unique_ptr<double, void (*)(void*)> stored(
        static_cast<double*>(_aligned_malloc(std::max<uint64_t>(count, 1) * sizeof(double), 64)),
        _aligned_free);
    if (!stored) return false;
    // A short file compares as far as it goes; the rest counts as a difference.
    const uint64_t got = std::fread(stored.get(), sizeof(double), count, in.get());
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) {
            const uint64_t e = i * ld + j;
            const double s = e < got ? stored.get()[e] : NAN;
            // The negated equality makes NaN on either side a difference.
            if (!(M[e] == s)) {
                std::printf("diff mat %s at %u %u : %.17g %.17g\n", path, static_cast<unsigned>(i),
                            static_cast<unsigned>(j), M[e], s);
                return false;
            }
        }
    return true;
}

namespace {

template <typename T>
void dumpRows(const T* M, uint64_t rows, uint64_t cols, FILE* file, uint64_t ld,
              uint64_t row_step, uint64_t col_step) {
    if (!ld) ld = cols;
    if (!row_step) row_step = rows > 30 ? rows / 16 : 1;
    if (!col_step) col_step = cols > 30 ? cols / 16 : 1;
    FILE* out = file ? file : stdout;
    const char* format = file ? "%.8g" : (rows == 1 ? "%.10g" : "%g");
    auto row = [&](uint64_t i) {
        for (uint64_t j = 0; j < cols; j += col_step) {
            if (j) std::fputc(' ', out);
            std::fprintf(out, format, static_cast<double>(M[i * ld + j]));
        }
        std::fputc('\n', out);
    };
    // With 100 rows and the default step 6 this prints rows 0, 6, ... 90, then 96 to 99 singly.
    // The guard keeps rows - row_step from wrapping.
    uint64_t i = 0;
    if (rows >= row_step)
        for (; i <= rows - row_step; i += row_step) row(i);
    for (; i < rows; ++i) row(i);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace

void dump_mat(const double* M, uint64_t rows, uint64_t cols, FILE* file, uint64_t ld,
              uint64_t row_step, uint64_t col_step) {
    dumpRows(M, rows, cols, file, ld, row_step, col_step);
}

void dump_matf(const float* M, uint64_t rows, uint64_t cols, FILE* file, uint64_t ld,
               uint64_t row_step, uint64_t col_step) {
    dumpRows(M, rows, cols, file, ld, row_step, col_step);
}

bool dump_mat_file(const char* path, const double* M, uint64_t rows, uint64_t cols, uint64_t ld) {
    FILE* f = std::fopen(path, "wt");
    if (!f) return false;
    dump_mat(M, rows, cols, f, ld, 1, 1);
    return std::fclose(f) == 0;
}

void dump_matc(const double* M, uint64_t rows, uint64_t cols, uint64_t ld) {
    dump_mat(M, rows, cols, nullptr, ld, 1, 1);
}

void process_dense_sparse_bl(int kind, double* D, uint64_t ldd, const double* S, uint64_t rows,
                             int, const bofs* list, uint64_t d, uint64_t e, int f) {
    if ((kind != 1 && kind != 2) || f != 0 || e == 0) return;
    for (uint64_t t = 0; t < rows; t += e) {
        const bofs& b = list[t / e];
        const uint64_t width = b.width * d;
        const uint64_t u = b.stride ? b.stride : width;
        const uint64_t start = (b.first + b.offset - t) * 6;
        const double* src = S + start;
        // Kind 1 starts the block on D's diagonal, as x * (ldd + 1) is row x, column x; kind 2
        // reuses S's position and stride. With rows 10, e 4 and d 3 the last block has t = 8: it
        // starts at row and column 24 and is cut to 6 rows.
        double* dst = kind == 1 ? D + (d * t) * (ldd + 1) : D + start;
        const uint64_t dst_stride = kind == 1 ? ldd : u;
        const uint64_t n = (std::min(t + e, rows) - t) * d;
        for (uint64_t r = 0; r < n; ++r)
            for (uint64_t c = 0; c < width; ++c) dst[r * dst_stride + c] += src[r * u + c];
    }
}
