// Our stand-in for the device's log (liblog). On the device every glog line is copied there;
// here the copy goes to a hook that tests can capture, and to standard error only when
// echoing is enabled (glog already writes standard error itself).
#pragma once

#include <functional>
#include <string>

namespace platform {

enum AndroidLogPriority {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

// The tag of every glog line copied to the device log.
constexpr const char* kGlogAndroidTag = "ANDROID_GLOG";

// Writes one entry. Returns the number of bytes of `text` taken (the device's convention).
int androidLogWrite(int priority, const char* tag, const char* text);

// Echo entries to standard error; off by default.
void setAndroidLogEcho(bool enabled);

// Receives every entry in addition to the echo; an empty function removes the hook.
using AndroidLogHook = std::function<void(int priority, const std::string& tag, const std::string& text)>;
void setAndroidLogHook(AndroidLogHook hook);

// Copies every line glog writes to the device log at debug priority under kGlogAndroidTag,
// as the device's glog build does. Idempotent.
void ensureGlogAndroidCopy();

}  // namespace platform
