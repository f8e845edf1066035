// Keeps a file from being opened for writing for the test's duration: immutable where the file
// system allows it (so that not even root may), else without write permission.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testing_support {

class ScopedReadOnlyFile {
public:
    explicit ScopedReadOnlyFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        immutable_ = ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0 &&
                     (flags_ |= FS_IMMUTABLE_FL, ioctl(fd_, FS_IOC_SETFLAGS, &flags_) == 0);
        if (!immutable_ && chmod(path.c_str(), 0444) != 0) {
            close(fd_);
            throw std::runtime_error("cannot make " + path + " read-only");
        }
    }
    // The flag comes off again, or the temporary folder could not be removed.
    ~ScopedReadOnlyFile() {
        if (immutable_) {
            flags_ &= ~FS_IMMUTABLE_FL;
            EXPECT_EQ(ioctl(fd_, FS_IOC_SETFLAGS, &flags_), 0);
        }
        close(fd_);
    }
    ScopedReadOnlyFile(const ScopedReadOnlyFile&) = delete;
    ScopedReadOnlyFile& operator=(const ScopedReadOnlyFile&) = delete;

private:
    int fd_;
    int flags_ = 0;
    bool immutable_ = false;
};

}  // namespace testing_support
