// plenmor_cli: runs the library's start-up and reports what this build offers.
//
//   plenmor_cli info [--log_file=PATH] [--advanced_logs]
#include "core/startup.h"
#include "foundation/check.h"
#include "foundation/last_error.h"

#include <gflags/gflags.h>
#include <opencv2/core.hpp>

#include <iostream>

DEFINE_string(log_file, "", "write the library's log to this file instead of standard error");
DEFINE_bool(advanced_logs, true, "log every level from information upward");

namespace {

int runInfo(const char* program) {
    ensureKorvilanInitialized(program, FLAGS_log_file, FLAGS_advanced_logs);
    std::cout << "build: " << korvilanBuildId() << "\n"
              << "threads: " << cv::getNumThreads() << "\n"
              << "cpus: " << cv::getNumberOfCPUs() << "\n"
              << "executable directory: " << getAbsoluteExecutableDirectory() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gflags::SetUsageMessage("plenmor_cli info [--log_file=PATH] [--advanced_logs]");
    gflags::ParseCommandLineFlags(&argc, &argv, true);
    const std::string command = argc > 1 ? argv[1] : "info";
    try {
        if (command == "info") return runInfo(argv[0]);
        std::cerr << "plenmor_cli: unknown command '" << command << "'\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "plenmor_cli: " << e.what() << "\n";
        return 1;
    }
}
