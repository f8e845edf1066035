// The boundary of the shared library: every exported entry point that can fail runs its body
// under PlenmorErrorGuard, so no C++ exception reaches a C or JNI host.
//
//   int plenmor_2::someEntryPoint(...) {
//       return PlenmorErrorGuard("someEntryPoint", [&] { ...; return 0; });
//   }
#pragma once

#include <stdexcept>

// The status of the exception being handled, for the entry point `name`: logs one ERROR line
// and stores "Error occurred in native library. Error code: <code>" as the last-error text.
//   std::logic_error                  -1  "Logic error in <name>: <what>"
//   std::runtime_error, Json::Exception -2  "Runtime error in <name>: <what>"
//   any other std::exception          -3  "Exception in <name>: <what>"  (failed checks, OpenCV)
//   anything else                    -42  "Unknown exception in <name>"
// jsoncpp's conversion and parse errors derive from std::exception only, yet are the JSON
// errors the interface answers as runtime errors. Call only from inside a catch handler.
int statusOfCurrentException(const char* name) noexcept;

// Runs `work` (returning an int status) and returns its status untouched, logging nothing;
// an exception leaving it becomes statusOfCurrentException(name). Objects that `work` built
// are destroyed by unwinding before the line is logged.
template <typename Work>
int PlenmorErrorGuard(const char* name, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return statusOfCurrentException(name);
    }
}

// A host's argument that the entry point cannot use: raises std::invalid_argument (so the
// guard answers -1) with "<argument> must not be null" or the given text.
void requireArgument(bool valid, const char* argument, const char* problem = "must not be null");
