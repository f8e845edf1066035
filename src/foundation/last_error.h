// The process-wide last-error text that the public interface hands to the host. Only the
// interface's entry points set it, when they fail; the layers below report through checks,
// exceptions and results.
#pragma once

#include <string>

// Replaces the stored text. Thread-safe; the last writer wins.
void setLibraryError(const std::string& text);

// A copy of the stored text; empty before the first setLibraryError.
std::string getLibraryError();
