#include "foundation/last_error.h"

#include <mutex>

namespace {

struct LastError {
    std::mutex mutex;
    std::string text;
};

LastError& lastError() {
    static LastError record;
    return record;
}

}  // namespace

void setLibraryError(const std::string& text) {
    LastError& record = lastError();
    std::lock_guard<std::mutex> lock(record.mutex);
    record.text = text;
}

std::string getLibraryError() {
    LastError& record = lastError();
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.text;
}
