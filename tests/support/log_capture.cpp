/*
 * Records glog messages in memory between construction and destruction. glog calls send on the
 * logging thread, and the mutex it shares with the queries lets a test read while other threads
 * log.
 */
#include "support/log_capture.h"

namespace testing_support {

LogCapture::LogCapture(int minLogLevel) : savedMinLogLevel_(FLAGS_minloglevel) {
    FLAGS_minloglevel = minLogLevel;
    google::AddLogSink(this);
}

LogCapture::~LogCapture() {
    // Unregistering comes first, so that glog stops calling send before the entries and mutex are
    // destroyed.
    google::RemoveLogSink(this);
    FLAGS_minloglevel = savedMinLogLevel_;
}

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
                      const char* message, size_t messageLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    // glog's text is not null-terminated, so its length bounds the copy.
    entries_.push_back({severity, std::string(message, messageLength)});
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

bool LogCapture::contains(const std::string& part, google::LogSeverity severity) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogEntry& e : entries_) {
        // Severities rise from INFO, so asking for WARNING also accepts ERROR.
        if (e.severity >= severity && e.message.find(part) != std::string::npos) return true;
    }
    return false;
}

size_t LogCapture::count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Adds one per matching message, however often the part recurs within it.
    for (const LogEntry& e : entries_) n += e.message.find(part) != std::string::npos;
    return n;
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const LogEntry& e : entries_) all += e.message + "\n";
    return all;
}

}  // namespace testing_support
