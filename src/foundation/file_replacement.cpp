#include "foundation/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// As many links as the kernel follows before it gives ELOOP.
constexpr int kMaxLinkHops = 40;
// Room left in a file name for the temporary suffix.
constexpr size_t kMaxTemporaryStem = 200;

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (which need not exist yet); empty with errno
// ELOOP for a chain that does not end.
std::string resolveLinks(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<size_t>(length) >= buffer.size()) return path;
        const std::string link(buffer.data(), static_cast<size_t>(length));
        path = !link.empty() && link[0] == '/' ? link : parentOf(path) + "/" + link;
    }
    errno = ELOOP;
    return std::string();
}

std::string randomSuffix() {
    thread_local std::mt19937_64 generator(std::random_device{}() ^ (static_cast<uint64_t>(getpid()) << 32));
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& target, bool followLinks)
    : target_(followLinks ? resolveLinks(target) : target) {
    if (target_.empty()) return;
    struct stat existing;
    const bool exists = (followLinks ? stat(target_.c_str(), &existing) : lstat(target_.c_str(), &existing)) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return;
    }
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        // A FIFO, device or socket is no file to replace (a rename would put a plain file in
        // its place): the bytes go into it. A FIFO without a reader fails at once.
        direct_ = true;
        fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ >= 0 && fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) fail();
        return;
    }
    const std::string stem = "." + nameOf(target_).substr(0, kMaxTemporaryStem) + ".tmp-";
    const std::string folder = parentOf(target_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = folder + "/" + stem + randomSuffix();
        fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        return;
    }
    if (exists && !S_ISLNK(existing.st_mode)) {
        // The replaced file's owner and permissions, not the writer's defaults.
        if (fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
            // Only a privileged writer may give a file away; the permission bits still apply.
        }
        if (fchmod(fd_, existing.st_mode & 07777) != 0) fail();
    }
}

FileReplacement::~FileReplacement() {
    if (!temporary_.empty() || fd_ >= 0) fail();
}

void FileReplacement::fail() {
    const int error = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
}

bool FileReplacement::setPermissions(unsigned mode) {
    if (fd_ < 0) return false;
    if (direct_) return true;  // the FIFO or device keeps its own
    if (fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
        fail();
        return false;
    }
    return true;
}

bool FileReplacement::write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail();
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool FileReplacement::commit() {
    if (fd_ < 0) return false;
    if (direct_) {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    // On the disk before the rename, so a crash leaves the old file or the whole new one.
    if (fdatasync(fd_) != 0) {
        fail();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail();
        return false;
    }
    temporary_.clear();
    return true;
}

bool replaceFileContents(const std::string& path, const void* data, size_t size) {
    FileReplacement replacement(path);
    return replacement.write(data, size) && replacement.commit();
}

bool replaceFileContents(const std::string& path, const std::string& bytes) {
    return replaceFileContents(path, bytes.data(), bytes.size());
}
