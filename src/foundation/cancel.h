// The host's cancel request: an exported flag that long loops poll at fixed checkpoints.
#pragma once

#include "plenmor_2/export.h"

#include <exception>

// Set to 1 by cancelRequestHandler; any non-zero value means "cancel". Nothing in the
// library clears it: a host that wants to run again after a cancel writes 0 itself.
// Inside the library it is only accessed through the functions below (atomically).
extern "C" PLENMOR_EXPORT int die_morvane_die;

// Signal-handler shaped: the host may install it as one or call it from any thread.
extern "C" PLENMOR_EXPORT void cancelRequestHandler(int);

// Thrown by value at a checkpoint that finds the flag set; carries no text of its own.
class CancelException : public std::exception {};

// True when the host asked to cancel.
bool isCancelRequested() noexcept;

// Throws CancelException when the host asked to cancel.
void throwIfCancelRequested();
