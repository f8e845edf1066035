#include "foundation/file_system.h"

#include "foundation/check.h"
#include "foundation/file_replacement.h"

#include <opencv2/core.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

const char kSeparators[] = "/\\";
constexpr size_t kMaxPathLength = 4096;

// Where a copy or move lands: inside `dst` when it is an existing directory.
fs::path destinationFor(const std::string& src, const std::string& dst) {
    if (doesDirectoryExist(dst)) return fs::path(dst) / extractBasename(src, "/");
    return fs::path(dst);
}

// A fresh hidden name beside `target` for building its replacement.
fs::path siblingTemporary(const fs::path& target) {
    thread_local std::mt19937_64 generator(std::random_device{}());
    const std::string name = target.filename().string().substr(0, 200);
    return target.parent_path() / ("." + name + ".tmp-" + std::to_string(generator()));
}

// Copies one regular file over `target` through a replacement, so a failed copy leaves the
// old target. The copy takes the source's permission bits, as a plain file copy does.
bool copyRegularFile(const fs::path& src, const fs::path& target) {
    // Without blocking, so that a FIFO is refused rather than waited on; regular files read
    // as usual.
    const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat info;
    bool ok = fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        FileReplacement replacement(target.string());
        ok = replacement.setPermissions(info.st_mode);
        std::vector<char> buffer(1 << 16);
        while (ok) {
            const ssize_t got = read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0 && replacement.commit();
                break;
            }
            ok = replacement.write(buffer.data(), static_cast<size_t>(got));
        }
    }
    close(in);
    return ok;
}

// True when `inner` is `outer` or lies below it; both absolute and free of links.
bool isSameOrBelow(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    for (auto i = inner.begin(); o != outer.end(); ++i, ++o) {
        if (o->empty()) continue;  // the trailing empty element of "a/b/"
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

using DirectoryId = std::pair<dev_t, ino_t>;

// Copies `src` (links followed) to `dst`, merging into existing folders. A folder reached
// again below itself through a link is a loop, and so is a link to the copy or into it (the
// folder would hold its own copy): the copy stops there with failure.
bool copyTree(const fs::path& src, const fs::path& dst, std::vector<DirectoryId>& ancestors) {
    struct stat info;
    if (stat(src.c_str(), &info) != 0) return false;
    if (S_ISREG(info.st_mode)) return copyRegularFile(src, dst);
    if (!S_ISDIR(info.st_mode)) return false;
    const DirectoryId id(info.st_dev, info.st_ino);
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return false;
    std::error_code error;
    const fs::path from = fs::canonical(src, error);
    if (error) return false;
    const fs::path to = fs::weakly_canonical(dst, error);
    if (error || isSameOrBelow(to, from)) return false;
    fs::create_directory(dst, error);
    if (error || !fs::is_directory(dst, error)) return false;
    ancestors.push_back(id);
    bool ok = true;
    for (fs::directory_iterator it(src, error), end; ok && !error && it != end; it.increment(error)) {
        ok = copyTree(it->path(), dst / it->path().filename(), ancestors);
    }
    ancestors.pop_back();
    return ok && !error;
}

}  // namespace

std::string pathJoin(std::string a, std::string b) {
    std::ostringstream out;
    out << a << "/" << b;
    return out.str();
}

void readLinesInFile(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        cv::error(cv::Error::StsBadArg, "Cannot open file " + path, "readLinesInFile", __FILE__, __LINE__);
    }
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
}

void listContentInDirectory(const std::string& path, std::vector<std::string>* folders,
                            std::vector<std::string>* files, bool skipDotEntries) {
    if (folders) folders->clear();
    if (files) files->clear();
    DIR* dir = opendir(path.c_str());
    CHECK(dir != 0) << path;
    while (const dirent* entry = readdir(dir)) {
        const std::string name(entry->d_name);
        if (skipDotEntries && !name.empty() && name[0] == '.') continue;
        std::vector<std::string>* target = entry->d_type == DT_DIR ? folders : files;
        if (target) target->push_back(name);
    }
    closedir(dir);
    if (folders) std::sort(folders->begin(), folders->end());
    if (files) std::sort(files->begin(), files->end());
}

void listFilesInDirectory(const std::string& path, std::vector<std::string>& files) {
    listContentInDirectory(path, nullptr, &files, true);
}

void listFoldersInDirectory(const std::string& path, std::vector<std::string>& folders) {
    listContentInDirectory(path, &folders, nullptr, true);
}

bool doesDirectoryExist(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool doesFileExist(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::ifstream::pos_type filesize(const char* path) {
    // Only regular files have a size; opening a FIFO would wait for a writer.
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return std::ifstream::pos_type(-1);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return std::ifstream::pos_type(-1);
    return in.tellg();
}

std::string pathToFilename(const std::string& path) {
    const size_t pos = path.find_last_of(kSeparators);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string getDirectory(const std::string& path) {
    const size_t pos = path.find_last_of(kSeparators);
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string getFilenameWithoutExtension(const std::string& path) {
    const std::string name = pathToFilename(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string getFilenameExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

std::string extractBasename(const std::string& path, const std::string& separators) {
    const size_t last = path.find_last_of(separators);
    if (last == std::string::npos) return path;
    if (last + 1 < path.size()) return path.substr(last + 1);
    const size_t end = path.find_last_not_of(separators);
    if (end == std::string::npos) return std::string();
    const size_t before = path.find_last_of(separators, end);
    const size_t begin = before == std::string::npos ? 0 : before + 1;
    return path.substr(begin, end - begin + 1);
}

void makeDirectory(const std::string& path) {
    if (doesDirectoryExist(path)) return;
    int status = mkdir(path.c_str(), 0775);
    // Another thread or process may have made it since the test above.
    if (status != 0 && errno == EEXIST && doesDirectoryExist(path)) status = 0;
    CHECK(status == 0) << path;
}

void makeDirectoryWithParents(const std::string& path) {
    CHECK_LT(path.size(), kMaxPathLength) << "path too long: " << path;
    std::string text = path;
    if (!text.empty() && text.back() == '/') text.pop_back();
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/') makeDirectory(text.substr(0, i));
    }
    makeDirectory(text);
}

void cleanDirectory(const std::string& path, bool removeSelf) {
    std::vector<std::string> folders, files;
    listContentInDirectory(path, &folders, &files, true);
    for (const std::string& name : files) std::remove((path + "/" + name).c_str());
    for (const std::string& name : folders) cleanDirectory(path + "/" + name, true);
    if (removeSelf) rmdir(path.c_str());
}

int copyFile(const std::string& src, const std::string& dst) {
    const fs::path target = destinationFor(src, dst);
    std::error_code error;
    if (fs::equivalent(src, target, error)) return 1;
    return copyRegularFile(src, target) ? 0 : 1;
}

int moveFile(const std::string& src, const std::string& dst) {
    const fs::path target = destinationFor(src, dst);
    std::error_code error;
    fs::rename(src, target, error);
    if (!error) return 0;
    if (error != std::errc::cross_device_link) return 1;
    // Across file systems: a whole copy beside the target, renamed over it as the plain move
    // would be, so a failed copy never costs the destination. Links stay links.
    const fs::path temporary = siblingTemporary(target);
    fs::copy(src, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        return 1;
    }
    fs::remove_all(src, error);
    return error ? 1 : 0;
}

int copyDirectory(const std::string& src, const std::string& dst) {
    if (!doesDirectoryExist(src)) return 1;
    const fs::path target = destinationFor(src, dst);
    std::error_code error;
    const fs::path from = fs::canonical(src, error);
    if (error) return 1;
    // A copy inside its own source would copy itself again at every level.
    const fs::path to = fs::weakly_canonical(fs::absolute(target, error), error);
    if (error || isSameOrBelow(to, from)) return 1;
    fs::create_directories(target, error);
    if (error) return 1;
    std::vector<DirectoryId> ancestors;
    return copyTree(from, target, ancestors) ? 0 : 1;
}

bool isStrictlyBelowFolder(const std::string& path, const std::string& folder) {
    std::error_code error;
    const fs::path outer = fs::canonical(folder, error);
    if (error) return false;
    const fs::path inner = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return false;
    return isSameOrBelow(inner, outer) && !isSameOrBelow(outer, inner);
}

bool areFilesIdentical(const std::string& a, const std::string& b) {
    if (pathToFilename(a) != pathToFilename(b)) {
        LOG(ERROR) << "Files " + a + " and " + b + " have different names";
        return false;
    }
    // A directory (or a link to one) opens as a stream but cannot be read.
    std::error_code error;
    std::ifstream inA;
    if (fs::is_regular_file(a, error)) inA.open(a, std::ios::binary);
    if (!inA.is_open()) {
        LOG(ERROR) << "Error: can't open file from " + a << std::endl;
        return false;
    }
    std::ifstream inB;
    if (fs::is_regular_file(b, error)) inB.open(b, std::ios::binary);
    if (!inB.is_open()) {
        LOG(ERROR) << "Error: can't open file from " + b << std::endl;
        return false;
    }
    if (filesize(a.c_str()) != filesize(b.c_str())) {
        LOG(ERROR) << "Files " + a + " and " + b + " have different size";
        return false;
    }
    try {
        return std::equal(std::istreambuf_iterator<char>(inA), std::istreambuf_iterator<char>(),
                          std::istreambuf_iterator<char>(inB));
    } catch (const std::ios_base::failure& e) {
        LOG(ERROR) << "Error: can't read " + a + " or " + b + ": " << e.what();
        return false;
    }
}

bool areFoldersIdentical(const std::string& a, const std::string& b) {
    std::vector<std::string> foldersA, filesA, foldersB, filesB;
    listContentInDirectory(a, &foldersA, &filesA, true);
    listContentInDirectory(b, &foldersB, &filesB, true);
    if (foldersA.size() != foldersB.size()) {
        LOG(ERROR) << "Folders " + a + " and " + b + " have different number of folders";
        return false;
    }
    bool identical = true;
    for (size_t i = 0; i < foldersA.size(); ++i) {
        if (foldersA[i] != foldersB[i]) {
            LOG(ERROR) << "Folders " + foldersA[i] + " and " + foldersB[i] + " have different names";
            return false;
        }
        if (identical) identical = areFoldersIdentical(pathJoin(a, foldersA[i]), pathJoin(b, foldersB[i]));
    }
    if (filesA.size() != filesB.size()) {
        LOG(ERROR) << "Folders " + a + " and " + b + " have different number of files";
        return false;
    }
    for (size_t i = 0; i < filesA.size(); ++i) {
        if (!areFilesIdentical(pathJoin(a, filesA[i]), pathJoin(b, filesB[i]))) {
            LOG(ERROR) << filesA[i] + " and " + filesB[i] + " not identical" << std::endl;
            identical = false;
        }
    }
    return identical;
}
