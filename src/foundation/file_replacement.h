// Replacing a file without ever leaving it half-written: the new content goes to a hidden
// temporary file beside the target ("." + name + ".tmp-" + suffix), which is renamed over
// the target only once it is complete. A failure removes the temporary file and nothing else.
#pragma once

#include <cstddef>
#include <string>

// One replacement of one file. The target's parent folder must exist. An existing target
// keeps its permission bits (and, where allowed, its owner); a new one gets 0666 less the
// umask, as a plain open would. A target that is a directory is refused. A FIFO, device or
// socket is not replaced but written into (a FIFO without a reader fails at once), with
// nothing to keep on failure.
class FileReplacement {
public:
    // With `followLinks`, a symbolic link at `target` is resolved and the file it names is
    // replaced (the link stays, as when writing through it); without, the link itself is
    // replaced, as rename(2) does.
    explicit FileReplacement(const std::string& target, bool followLinks = true);
    // Removes the temporary file unless commit() succeeded.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // False once anything failed; errno then tells why.
    bool good() const { return fd_ >= 0; }
    // Gives the new file these permission bits (as chmod) in place of the target's.
    bool setPermissions(unsigned mode);
    // Appends the bytes; false (and no longer good) on a failed write.
    bool write(const void* data, size_t size);
    // Flushes to the disk, closes and renames over the target. False when any step failed:
    // the target is then as it was before.
    bool commit();
    // The path that is replaced: the target, or with links followed the file it names.
    const std::string& target() const { return target_; }

private:
    void fail();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool direct_ = false;  // writing into a FIFO or device itself
};

// The whole replacement in one call; false (errno set) when the target was left as it was.
bool replaceFileContents(const std::string& path, const void* data, size_t size);
bool replaceFileContents(const std::string& path, const std::string& bytes);
