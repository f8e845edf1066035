// A name for the machine the library runs on.
#pragma once

#include <string>

namespace korvilan {

// "linux_" followed by the node name that uname reports, unchanged; "linux_unknown" when uname
// fails. Logs the name at information level.
std::string getMachineName();

}  // namespace korvilan
