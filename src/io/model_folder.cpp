/*
 * Splits a name at either separator and judges its components as text, without asking the disk.
 */
#include "io/model_folder.h"

bool staysInModelFolder(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        // Compares whole components, so "..a/b" passes while "a/../b" fails.
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}
