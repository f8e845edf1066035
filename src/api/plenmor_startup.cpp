// Start-up, shut-down, logging settings and the last-error text of the exported interface.
#include "api/plenmor_vars.h"
#include "core/startup.h"
#include "foundation/check.h"
#include "foundation/last_error.h"
#include "foundation/shared_lib_utils.h"
#include "plenmor_2/plenmor_2.h"

#include <algorithm>
#include <cstring>

using plenmor::PlenmorVars;

namespace plenmor_2 {

void setLoggingFile(const char* path) {
    PlenmorErrorGuard("setLoggingFile", [&] {
        LOG(INFO) << "setLoggingFile";
        const std::string destination = path != nullptr ? path : "";
        PlenmorVars::instance().loggingFile = destination;
        FLAGS_logtostderr = path == nullptr;
        google::SetLogDestination(google::GLOG_INFO, destination.c_str());
        return 0;
    });
}

void setAdvancedLogs(bool enabled) {
    PlenmorErrorGuard("setAdvancedLogs", [&] {
        LOG(INFO) << "setAdvancedLogs";
        PlenmorVars::instance().advancedLogs = enabled;
        FLAGS_minloglevel = enabled ? 0 : 2;
        return 0;
    });
}

int initPlenmor(const char* appName, const char* resourcesDir) {
    return PlenmorErrorGuard("initPlenmor", [&] {
        requireArgument(appName != nullptr, "appName");
        requireArgument(resourcesDir != nullptr, "resourcesDir");
        PlenmorVars& vars = PlenmorVars::instance();
        ensureKorvilanInitialized(appName, vars.loggingFile, vars.advancedLogs);
        // Inference start-up is kept until unload: a repeated call reuses it rather than
        // stopping and restarting the worker pool.
        if (!vars.dnnInit) vars.dnnInit = std::make_unique<korvilan::DnnInit>(false);
        if (initializeResources(resourcesDir)) return 0;
        setLibraryError("Unable to initialize resources!");
        return -101;
    });
}

int releasePlenmor() {
    return PlenmorErrorGuard("releasePlenmor", [] {
        LOG(INFO) << "releasePlenmor";
        PlenmorVars& vars = PlenmorVars::instance();
        korvilan::ResourceManager::cleanResourceManager();
        vars.resourceManager.reset();
        vars.dnnManager.reset();
        ++vars.resourceFolderGeneration;
        return 0;
    });
}

bool isHardwareSupported() {
    PlenmorErrorGuard("isHardwareSupported", [] {
        LOG(INFO) << "isHardwareSupported";
        return 0;
    });
    return true;
}

void getLastError(char* buffer, int size) {
    PlenmorErrorGuard("getLastError", [&] {
        if (size <= 0) return 0;
        // Refused without touching the last-error text, which the caller wants to read.
        if (buffer == nullptr) {
            LOG(ERROR) << "getLastError: buffer must not be null";
            return 0;
        }
        const std::string text = getLibraryError();
        // size - 2, not size - 1: one byte of a full buffer stays as it was.
        const size_t copied = std::min(text.size(), static_cast<size_t>(std::max(size - 2, 0)));
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
        return 0;
    });
}

}  // namespace plenmor_2
