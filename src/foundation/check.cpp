#include "foundation/check.h"

namespace korvilan {
namespace check_detail {

FatalMessage::FatalMessage(const char* file, int line)
    : file_(file), line_(line) {}

FatalMessage::FatalMessage(const char* file, int line, const google::CheckOpString& result)
    : FatalMessage(file, line) {
    stream_ << "Check failed: " << *result.str_ << " ";
    delete result.str_;
}

FatalMessage::~FatalMessage() noexcept(false) {
    std::string message = stream_.str();
    google::LogMessage(file_, line_, google::GLOG_ERROR).stream() << message;
    // A check that fails in a destructor while another exception unwinds must not end the
    // process through std::terminate: it is logged, and the first exception goes on.
    if (std::uncaught_exceptions() > 0) return;
    throw CheckFailure(std::move(message));
}

}  // namespace check_detail
}  // namespace korvilan
