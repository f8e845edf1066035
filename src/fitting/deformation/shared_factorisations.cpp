/*
 * Keeps recent double-precision factorisations so that equal matrices are factorised once while a
 * scope is alive. Scopes are counted, and the first creates the store that the last one drops. A
 * request looks its matrix up under the store's lock; on a miss it inserts an entry with a pending
 * future, then factorises outside the lock. Threads that find the entry meanwhile wait on that
 * future.
 */
#include "fitting/deformation/shared_factorisations.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace fitting_detail {

namespace {

using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Factorisation = std::shared_ptr<const DoubleLdlt>;

// The oldest insertion goes first, and a hit does not renew an entry: after A, B and C, A is gone
// even if it was used just before C came.
constexpr size_t kKept = 2;

// memcmp over `bytes`; empty arrays may have null pointers.
bool sameBytes(const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

// Owns copies of the compressed arrays as its key, so it does not depend on the caller's matrix
// staying alive.
struct Entry {
    std::vector<int> outer, inner;
    std::vector<double> values;
    std::shared_future<Factorisation> factorisation;

    // Bitwise, so that a hit is exactly the matrix factorised.
    bool holds(const Matrix& m) const {
        // There is one more column start than columns. The sizes are compared before the bytes,
        // which keeps memcmp inside both arrays.
        const size_t n = size_t(m.outerSize()) + 1, nnz = size_t(m.nonZeros());
        return outer.size() == n && inner.size() == nnz && values.size() == nnz &&
               sameBytes(outer.data(), m.outerIndexPtr(), n * sizeof(int)) &&
               sameBytes(inner.data(), m.innerIndexPtr(), nnz * sizeof(int)) &&
               sameBytes(values.data(), m.valuePtr(), nnz * sizeof(double));
    }
};

struct Store {
    std::mutex mutex;
    std::deque<std::shared_ptr<Entry>> entries;  // newest first
};

// Guards the two variables below; the entries have the store's own mutex.
std::mutex scopesMutex;
int scopes = 0;
std::shared_ptr<Store> activeStore;

// The returned pointer keeps the store alive for a request that is still running when the last
// scope ends.
std::shared_ptr<Store> currentStore() {
    const std::lock_guard<std::mutex> lock(scopesMutex);
    return activeStore;
}

// A failed status is returned rather than thrown, so such a result is kept and shared like a good
// one.
Factorisation factorise(const Matrix& matrix) {
    auto solver = std::make_shared<DoubleLdlt>();
    solver->analyzePattern(matrix);
    solver->factorize(matrix);
    return solver;
}

}  // namespace

SharedFactorisationScope::SharedFactorisationScope() {
    const std::lock_guard<std::mutex> lock(scopesMutex);
    if (scopes++ == 0) activeStore = std::make_shared<Store>();
}

SharedFactorisationScope::~SharedFactorisationScope() {
    const std::lock_guard<std::mutex> lock(scopesMutex);
    if (--scopes == 0) activeStore.reset();
}

Factorisation sharedFactorisation(const Matrix& matrix) {
    const std::shared_ptr<Store> store = currentStore();
    if (!store) return factorise(matrix);
    std::shared_ptr<Entry> entry;
    std::promise<Factorisation> promise;
    bool mine = false;
    {
        const std::lock_guard<std::mutex> lock(store->mutex);
        const auto found = std::find_if(store->entries.begin(), store->entries.end(),
                                        [&](const std::shared_ptr<Entry>& e) { return e->holds(matrix); });
        if (found != store->entries.end()) {
            entry = *found;
        } else {
            entry = std::make_shared<Entry>();
            const size_t n = size_t(matrix.outerSize()) + 1, nnz = size_t(matrix.nonZeros());
            entry->outer.assign(matrix.outerIndexPtr(), matrix.outerIndexPtr() + n);
            entry->inner.assign(matrix.innerIndexPtr(), matrix.innerIndexPtr() + nnz);
            entry->values.assign(matrix.valuePtr(), matrix.valuePtr() + nnz);
            entry->factorisation = promise.get_future().share();
            store->entries.push_front(entry);
            // A dropped entry lives on for the threads that already hold it.
            if (store->entries.size() > kKept) store->entries.pop_back();
            mine = true;
        }
    }
    if (mine) {
        try {
            promise.set_value(factorise(matrix));
        } catch (...) {
            {
                // A later system of the same matrix tries again rather than inherit the failure.
                const std::lock_guard<std::mutex> lock(store->mutex);
                // Searched by pointer, since newer matrices may have pushed the entry out already.
                // It is removed before the exception is published, so a waiter that retries at
                // once does not meet it again.
                const auto at = std::find(store->entries.begin(), store->entries.end(), entry);
                if (at != store->entries.end()) store->entries.erase(at);
            }
            promise.set_exception(std::current_exception());
        }
    }
    // Returns at once for the thread that factorised and blocks the others until it is done; a
    // stored exception is rethrown here in each of them.
    return entry->factorisation.get();
}

}  // namespace fitting_detail
