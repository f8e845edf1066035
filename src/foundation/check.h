// Contract checks and fatal messages that throw.
//
// Debian's glog cannot throw from its failure function (its message destructors are
// noexcept), so this header replaces glog's CHECK family and LOG(FATAL) with forms that
// write glog's own texts through glog and then throw `korvilan::CheckFailure`. Every source
// of the library includes this header instead of <glog/logging.h>.
//
//   CHECK(cond) << "more";        "Check failed: cond more"
//   CHECK_EQ(a, b) << "more";     "Check failed: a == b (1 vs. 2) more"
//   CHECK_NOTNULL(p)              "Check failed: 'p' Must be non NULL " (returns p)
//   LOG(FATAL) << "text";         "text"
//
// The message is written at ERROR severity: glog would end the process on a FATAL line.
// A failed check always leaves its function by an exception, also inside a destructor that
// runs while another exception unwinds: a destructor that catches gets the failure, and one
// that lets it escape ends the process, as a fatal glog message would.
#pragma once

#include <glog/logging.h>

#include <exception>
#include <sstream>
#include <string>

namespace korvilan {

// A failed check or fatal message. Derives from std::exception directly, so the public
// interface maps it like any other standard exception; what() holds the full message.
class CheckFailure : public std::exception {
public:
    explicit CheckFailure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace check_detail {

// Collects one fatal message; its destructor logs it and throws. Only when the message
// itself is destroyed by an exception leaving its own stream expression does it stay quiet:
// that exception already ends the check, and a second one would terminate the process.
class FatalMessage {
public:
    FatalMessage(const char* file, int line);
    // Takes over the comparison text that glog's Check*Impl allocated.
    FatalMessage(const char* file, int line, const google::CheckOpString& result);
    // The same for a string comparison, whose text glog writes without "Check failed: ".
    struct StringComparison {};
    FatalMessage(const char* file, int line, const google::CheckOpString& result, StringComparison);
    FatalMessage(const FatalMessage&) = delete;
    FatalMessage& operator=(const FatalMessage&) = delete;
    ~FatalMessage() noexcept(false);

    std::ostream& stream() { return stream_; }

private:
    const char* file_;
    int line_;
    int uncaughtAtStart_;
    std::ostringstream stream_;
};

template <typename T>
T checkNotNull(const char* file, int line, const char* names, T&& value) {
    if (value == nullptr) {
        FatalMessage(file, line).stream() << "Check failed: " << names << " ";
    }
    return std::forward<T>(value);
}

}  // namespace check_detail
}  // namespace korvilan

#undef COMPACT_GOOGLE_LOG_FATAL
#define COMPACT_GOOGLE_LOG_FATAL ::korvilan::check_detail::FatalMessage(__FILE__, __LINE__)

#undef CHECK
#define CHECK(condition)                                                               \
    static_cast<void>(0), GOOGLE_PREDICT_TRUE(condition)                                 \
                              ? (void)0                                                  \
                              : google::LogMessageVoidify() &                            \
                                    ::korvilan::check_detail::FatalMessage(__FILE__, __LINE__) \
                                            .stream()                                    \
                                        << "Check failed: " #condition " "

// A `for` that clears its result after one pass (glog's form is a `while`), so the body runs
// at most once even if a message ever failed to throw. The body is a single statement,
// which keeps `if (x) CHECK_EQ(a, b); else ...` unambiguous.
#undef CHECK_OP
#define CHECK_OP(name, op, val1, val2)                                                           \
    for (google::CheckOpString _check_result = google::Check##name##Impl(                       \
             google::GetReferenceableValue(val1), google::GetReferenceableValue(val2),          \
             #val1 " " #op " " #val2);                                                           \
         _check_result; _check_result.str_ = nullptr)                                           \
    ::korvilan::check_detail::FatalMessage(__FILE__, __LINE__, _check_result).stream()

#undef CHECK_STROP
#define CHECK_STROP(func, op, expected, s1, s2)                                                   \
    for (google::CheckOpString _check_result =                                                    \
             google::Check##func##expected##Impl((s1), (s2), #s1 " " #op " " #s2);                \
         _check_result; _check_result.str_ = nullptr)                                             \
    ::korvilan::check_detail::FatalMessage(__FILE__, __LINE__, _check_result,                     \
                                           ::korvilan::check_detail::FatalMessage::StringComparison()) \
        .stream()

#undef CHECK_NOTNULL
#define CHECK_NOTNULL(val) \
    ::korvilan::check_detail::checkNotNull(__FILE__, __LINE__, "'" #val "' Must be non NULL", (val))

#undef PCHECK
#define PCHECK(condition) CHECK(condition) << "errno " << errno << ": "
