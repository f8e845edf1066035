#include "foundation/check.h"

namespace korvilan {
namespace check_detail {

FatalMessage::FatalMessage(const char* file, int line)
    : file_(file), line_(line), uncaughtAtStart_(std::uncaught_exceptions()) {}

FatalMessage::FatalMessage(const char* file, int line, const google::CheckOpString& result)
    : FatalMessage(file, line) {
    stream_ << "Check failed: " << *result.str_ << " ";
    delete result.str_;
}

FatalMessage::FatalMessage(const char* file, int line, const google::CheckOpString& result, StringComparison)
    : FatalMessage(file, line) {
    stream_ << *result.str_;
    delete result.str_;
}

FatalMessage::~FatalMessage() noexcept(false) {
    std::string message = stream_.str();
    google::LogMessage(file_, line_, google::GLOG_ERROR).stream() << message;
    // More exceptions in flight than at construction: one is leaving this very message's
    // stream expression and ends the check already. Exceptions that were in flight before
    // (a check in a destructor during unwinding) do not stop this one.
    if (std::uncaught_exceptions() > uncaughtAtStart_) return;
    throw CheckFailure(std::move(message));
}

}  // namespace check_detail
}  // namespace korvilan
