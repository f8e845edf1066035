/*
 * Turns the exception in flight into a status code, a log line and the stored last-error text, so
 * that exported functions can return normally.
 */
#include "foundation/shared_lib_utils.h"

#include "foundation/check.h"
#include "foundation/last_error.h"

#include <json/value.h>

#include <exception>
#include <string>

namespace {

struct Classified {
    int code;
    const char* kind;  // the start of the logged line
    const char* what;  // null for an exception that is no std::exception
};

// Rethrows to find the type, so it needs an exception being handled; without one, throw ends the
// process. The std::exception handler must stay below the more specific ones, or it would take
// their cases. The what pointer stays valid while the caller's handler is still running.
Classified classifyCurrentException() {
    try {
        throw;
    } catch (const std::logic_error& e) {
        return {-1, "Logic error in ", e.what()};
    } catch (const std::runtime_error& e) {
        return {-2, "Runtime error in ", e.what()};
    } catch (const Json::Exception& e) {
        return {-2, "Runtime error in ", e.what()};
    } catch (const std::exception& e) {
        return {-3, "Exception in ", e.what()};
    } catch (...) {
        return {-42, "Unknown exception in ", nullptr};
    }
}

}  // namespace

int statusOfCurrentException(const char* name) noexcept {
    const Classified caught = classifyCurrentException();
    // Reporting allocates; when even that fails the code still reaches the host.
    try {
        if (caught.what != nullptr) {
            LOG(ERROR) << caught.kind << name << ": " << caught.what;
        } else {
            LOG(ERROR) << caught.kind << name;
        }
        setLibraryError("Error occurred in native library. Error code: " + std::to_string(caught.code));
    } catch (...) {
    }
    return caught.code;
}

// For example, a false check on "path" with the default problem throws "path must not be null".
void requireArgument(bool valid, const char* argument, const char* problem) {
    if (!valid) throw std::invalid_argument(std::string(argument) + " " + problem);
}
