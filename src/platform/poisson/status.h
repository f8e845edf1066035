// Result codes of the reconstruction kit; it throws nothing of its own.
#pragma once

namespace PoissonRecon {

enum class Status {
    kOk = 0,
    kEmptyInput,        // no usable sample (no point, or every weight non-positive)
    kDegenerateInput,   // the samples span no volume to frame (all points identical)
    kInvalidArgument,   // a setting outside its range, or steps called out of order
};

// A short English text for `status`.
const char* statusText(Status status);

}  // namespace PoissonRecon
