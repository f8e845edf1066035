/*
 * Asks uname for the node name at each call, caches nothing, and logs the resulting name before
 * returning it.
 */
#include "core/machine_name.h"

#include "foundation/check.h"

#include <sys/utsname.h>

namespace korvilan {

std::string getMachineName() {
    struct utsname host {};
    const std::string name = uname(&host) < 0 ? std::string("linux_unknown") : "linux_" + std::string(host.nodename);
    LOG(INFO) << "getMachineName" << " - your machine name is " << name;
    return name;
}

}  // namespace korvilan
