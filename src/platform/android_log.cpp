/*
 * Passes each log entry to an optional standard-error echo and an optional hook, both held in one
 * process-wide state. After ensureGlogAndroidCopy registers a sink, glog lines are formatted there
 * and take the same route through androidLogWrite. Writers and setters lock the same mutex, so a
 * new setting applies between two entries, not inside one.
 */
#include "platform/android_log.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

struct DeviceLog {
    std::mutex mutex;
    bool echo = false;
    AndroidLogHook hook;
};

DeviceLog& deviceLog() {
    static DeviceLog log;
    return log;
}

const char* priorityLetter(int priority) {
    static const char* const letters[] = {"?", "?", "V", "D", "I", "W", "E", "F"};
    return priority >= 0 && priority < 8 ? letters[priority] : "?";
}

class GlogAndroidCopy : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t messageLength) override {
        const std::string text = ToString(severity, baseFilename, line, time, message, messageLength);
        androidLogWrite(ANDROID_LOG_DEBUG, kGlogAndroidTag, text.c_str());
    }
};

}  // namespace

int androidLogWrite(int priority, const char* tag, const char* text) {
    DeviceLog& log = deviceLog();
    const std::string tagText = tag ? tag : "";
    const std::string body = text ? text : "";
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.echo) std::fprintf(stderr, "%s/%s: %s\n", priorityLetter(priority), tagText.c_str(), body.c_str());
    // The hook runs with the mutex held, so a hook must not log or change these settings itself:
    // the mutex is not recursive.
    if (log.hook) log.hook(priority, tagText, body);
    return static_cast<int>(body.size());
}

void setAndroidLogEcho(bool enabled) {
    std::lock_guard<std::mutex> lock(deviceLog().mutex);
    deviceLog().echo = enabled;
}

void setAndroidLogHook(AndroidLogHook hook) {
    std::lock_guard<std::mutex> lock(deviceLog().mutex);
    deviceLog().hook = std::move(hook);
}

void ensureGlogAndroidCopy() {
    // The static initialiser runs once even with concurrent callers, so repeated calls leave a
    // single sink registered.
    static GlogAndroidCopy* sink = [] {
        auto* s = new GlogAndroidCopy();  // lives for the process, like glog itself
        google::AddLogSink(s);
        return s;
    }();
    (void)sink;
}

}  // namespace platform
