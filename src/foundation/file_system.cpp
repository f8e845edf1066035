#include "foundation/file_system.h"

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kSeparators[] = "/\\";
constexpr size_t kMaxPathLength = 4096;

// Where a copy or move lands: inside `dst` when it is an existing directory.
fs::path destinationFor(const std::string& src, const std::string& dst) {
    if (doesDirectoryExist(dst)) return fs::path(dst) / extractBasename(src, "/");
    return fs::path(dst);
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

std::ifstream::pos_type filesize(const char* path) {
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
    const int status = mkdir(path.c_str(), 0775);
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
    std::error_code error;
    const bool copied = fs::copy_file(src, destinationFor(src, dst), fs::copy_options::overwrite_existing, error);
    return copied && !error ? 0 : 1;
}

int moveFile(const std::string& src, const std::string& dst) {
    const fs::path target = destinationFor(src, dst);
    std::error_code error;
    fs::rename(src, target, error);
    if (!error) return 0;
    if (error != std::errc::cross_device_link) return 1;
    error.clear();
    fs::copy(src, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) return 1;
    fs::remove_all(src, error);
    return error ? 1 : 0;
}

int copyDirectory(const std::string& src, const std::string& dst) {
    if (!doesDirectoryExist(src)) return 1;
    const fs::path target = destinationFor(src, dst);
    std::error_code error;
    fs::create_directories(target, error);
    if (error) return 1;
    fs::copy(src, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return error ? 1 : 0;
}

bool areFilesIdentical(const std::string& a, const std::string& b) {
    if (pathToFilename(a) != pathToFilename(b)) {
        LOG(ERROR) << "Files " + a + " and " + b + " have different names";
        return false;
    }
    std::ifstream inA(a, std::ios::binary);
    if (!inA.is_open()) {
        LOG(ERROR) << "Error: can't open file from " + a << std::endl;
        return false;
    }
    std::ifstream inB(b, std::ios::binary);
    if (!inB.is_open()) {
        LOG(ERROR) << "Error: can't open file from " + b << std::endl;
        return false;
    }
    if (filesize(a.c_str()) != filesize(b.c_str())) {
        LOG(ERROR) << "Files " + a + " and " + b + " have different size";
        return false;
    }
    return std::equal(std::istreambuf_iterator<char>(inA), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(inB));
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
