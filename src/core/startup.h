// One-time start-up of the library: glog destination, colour and minimum level, the failure
// hook, the capture file-name masks, and the start-up log lines.
#pragma once

#include <string>

// Runs initKorvilan the first time it returns normally in this process; later calls return
// at once and ignore their arguments. Thread-safe.
void ensureKorvilanInitialized(const std::string& programName, const std::string& logFilePath,
                               bool advancedLogs);

// The start-up itself; unguarded, only ensureKorvilanInitialized calls it. A log file path
// sends glog's output there and not to standard error; an empty one sends everything to
// standard error in colour. Advanced logs set the minimum level to 0, otherwise to 2.
void initKorvilan(const std::string& programName, const std::string& logFilePath, bool advancedLogs);

// The failure function installed into glog: throws a default-constructed std::exception.
// The GNU form of noreturn, because clang keeps it in the type glog's installer takes.
__attribute__((noreturn)) void failWithException();

// The running executable's directory with a trailing "/". A link that cannot be read
// raises cv::Exception with code -215.
std::string getAbsoluteExecutableDirectory();

// The 40-hex-digit source revision of this build.
const char* korvilanBuildId();
