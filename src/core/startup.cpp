#include "core/startup.h"

#include "core/dataset_filenames.h"
#include "foundation/check.h"
#include "platform/android_log.h"
#include "plenmor_build_id.h"

#include <opencv2/core.hpp>

#include <unistd.h>

#include <exception>
#include <mutex>

// Exported by libopencv_core but declared only in its private headers.
namespace cv {
const char* currentParallelFramework();
}

namespace {

std::mutex g_startupMutex;
bool g_initialised = false;

}  // namespace

const char* korvilanBuildId() { return PLENMOR_BUILD_ID; }

void failWithException() { throw std::exception(); }

void initKorvilan(const std::string& programName, const std::string& logFilePath, bool advancedLogs) {
    if (!logFilePath.empty()) {
        FLAGS_logtostderr = false;
        google::SetLogDestination(google::GLOG_INFO, logFilePath.c_str());
    } else {
        FLAGS_logtostderr = true;
        FLAGS_colorlogtostderr = true;
    }
    // The device's glog copies every line to the device log; ours does it through this sink.
    platform::ensureGlogAndroidCopy();
    FLAGS_minloglevel = advancedLogs ? 0 : 2;
    // glog aborts on a second initialisation, and a start-up that threw is run again.
    // glog keeps the pointer it is given, so the name must outlive the caller's string.
    if (!google::IsGoogleLoggingInitialized()) {
        static const std::string* const keptName = new std::string(programName);
        google::InitGoogleLogging(keptName->c_str());
    }
    google::InstallFailureFunction(&failWithException);
    // glog's own FATAL path is never taken: the library's checks and LOG(FATAL) write at
    // ERROR and throw themselves (foundation/check.h), so no exit-on-fatal switch is needed.
    initFilenames();
    LOG(INFO) << "Korvilan version: " << PLENMOR_BUILD_ID;
    LOG(INFO) << "Number of threads: " << cv::getNumThreads();
    LOG(INFO) << "Number of CPUs: " << cv::getNumberOfCPUs();
    const char* framework = cv::currentParallelFramework();
    LOG(INFO) << "Current parallel framework: " << (framework ? framework : "");
}

void ensureKorvilanInitialized(const std::string& programName, const std::string& logFilePath,
                               bool advancedLogs) {
    std::lock_guard<std::mutex> lock(g_startupMutex);
    if (g_initialised) return;
    initKorvilan(programName, logFilePath, advancedLogs);
    g_initialised = true;
}

std::string getAbsoluteExecutableDirectory() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length < 0) cv::error(cv::Error::StsAssert, "false", "getAbsoluteExecutableDirectory", __FILE__, __LINE__);
    buffer[length] = '\0';
    const std::string path(buffer);
    return path.substr(0, path.find_last_of('/') + 1);
}
