/*
 * Maps result codes to string literals, which callers must not free.
 */
#include "platform/poisson/status.h"

namespace PoissonRecon {

const char* statusText(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kEmptyInput: return "no usable oriented sample";
        case Status::kDegenerateInput: return "the samples span no volume";
        case Status::kInvalidArgument: return "invalid argument or step order";
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return "unknown status";
}

}  // namespace PoissonRecon
