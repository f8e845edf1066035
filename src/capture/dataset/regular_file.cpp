#include "capture/dataset/regular_file.h"

#include "capture/dataset/field.h"
#include "foundation/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// FIFOs, sockets and devices; a folder fails to open in every reader as a missing file does.
bool isSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

}  // namespace

bool isSpecialFile(const std::string& fileName) {
    struct stat info;
    return stat(fileName.c_str(), &info) == 0 && isSpecial(info.st_mode);
}

void refuseSpecialFile(const std::string& fileName) {
    if (isSpecialFile(fileName)) throw FieldReadError(fileName, "not a regular file");
}

bool readRegularFile(const std::string& fileName, std::string& bytes) {
    bytes.clear();
    // Without blocking, so that a FIFO swapped in after a check is refused, not waited on.
    const FileDescriptor file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        refuseSpecialFile(fileName);
        return false;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    if (isSpecial(info.st_mode)) throw FieldReadError(fileName, "not a regular file");
    CHECK_LT(info.st_size, static_cast<off_t>(INT_MAX)) << "file too large: " << fileName;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(file.get(), &bytes[done], bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);  // a file that shrank while read keeps what it gave
    return true;
}
