/*
 * Compares the machine name with the host name the kernel gives under /proc, so it needs Linux;
 * the prefix and the log line are pinned too.
 */
#include "core/machine_name.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(MachineName, IsTheKernelsHostNameUnchangedAndLogged) {
    std::ifstream file("/proc/sys/kernel/hostname");
    std::string hostName;
    ASSERT_TRUE(std::getline(file, hostName));
    testing_support::LogCapture log;
    const std::string name = korvilan::getMachineName();
    EXPECT_EQ(name, "linux_" + hostName);
    EXPECT_TRUE(log.contains("getMachineName - your machine name is " + name));
}

}  // namespace
