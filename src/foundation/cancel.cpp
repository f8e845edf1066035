#include "foundation/cancel.h"

int die_morvane_die = 0;

void cancelRequestHandler(int) { __atomic_store_n(&die_morvane_die, 1, __ATOMIC_RELEASE); }

bool isCancelRequested() noexcept { return __atomic_load_n(&die_morvane_die, __ATOMIC_ACQUIRE) != 0; }

void throwIfCancelRequested() {
    if (isCancelRequested()) throw CancelException();
}
