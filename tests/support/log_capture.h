// Captures glog messages for assertions while it lives, with the minimum level lowered.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct LogEntry {
    google::LogSeverity severity;
    std::string message;  // the streamed text, without glog's line prefix
};

class LogCapture : public google::LogSink {
public:
    explicit LogCapture(int minLogLevel = 0);
    ~LogCapture() override;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t messageLength) override;

    std::vector<LogEntry> entries() const;
    // True when some message of at least `severity` contains `part`.
    bool contains(const std::string& part, google::LogSeverity severity = google::GLOG_INFO) const;
    size_t count(const std::string& part) const;
    // Every message joined by newlines, for failure output.
    std::string text() const;

private:
    int savedMinLogLevel_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

}  // namespace testing_support
