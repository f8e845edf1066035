// Paths, directories and whole files. Path-string functions treat both "/" and "\\" as
// separators; the functions that create, clean or join directories use "/" only. Nothing
// here passes a path through a shell.
#pragma once

#include "plenmor_2/export.h"

#include <fstream>
#include <string>
#include <vector>

// First part, "/", second part, with no normalisation ("" + "b" gives "/b").
std::string pathJoin(std::string a, std::string b);

// Clears `lines`, then appends every line without its newline (carriage returns stay).
// A file that cannot be opened raises cv::Exception with code -5 (bad argument).
void readLinesInFile(const std::string& path, std::vector<std::string>& lines);

// Bare entry names of one directory, each list sorted byte-wise; a null list is skipped.
// Directories go to `folders`, every other entry to `files`. With `skipDotEntries`, names
// beginning with "." are left out; without it "." and ".." are listed among the folders.
// A directory that cannot be opened fails the check "dir != 0".
void listContentInDirectory(const std::string& path, std::vector<std::string>* folders,
                            std::vector<std::string>* files, bool skipDotEntries);
void listFilesInDirectory(const std::string& path, std::vector<std::string>& files);
void listFoldersInDirectory(const std::string& path, std::vector<std::string>& folders);

// True when the path (links followed) is a directory.
bool doesDirectoryExist(const std::string& path);
// True when the path exists in any form.
bool doesFileExist(const std::string& path);
// True when the path (links followed) is a regular file: readers of outside folders open
// only these, since opening a FIFO waits for a writer and a device may never end.
bool isRegularFile(const std::string& path);
// Size in bytes as a stream position; -1 when the path is not a regular file (links
// followed) or cannot be opened.
std::ifstream::pos_type filesize(const char* path);

// Text after the last separator; the whole path without one; empty after a trailing one.
std::string pathToFilename(const std::string& path);
// Text before the last separator; the whole path without one.
std::string getDirectory(const std::string& path);
// The file name cut before its last "."; empty for a name whose only "." is its first byte.
std::string getFilenameWithoutExtension(const std::string& path);
// Text after the last "." of the whole path; the whole path when it holds no ".".
std::string getFilenameExtension(const std::string& path);
// The last non-empty component, every byte of `separators` being a separator.
std::string extractBasename(const std::string& path, const std::string& separators);

// Creates the directory (mode 0775 less the umask) unless it already is one, also when
// another thread makes it meanwhile; a failure fails the check "status == 0" naming the path.
void makeDirectory(const std::string& path);
// Creates every missing directory along the path. Paths of 4096 bytes or more fail a check.
void makeDirectoryWithParents(const std::string& path);
// Removes the contents recursively (and the directory itself with `removeSelf`). Entries
// whose names begin with "." stay, with the folders that hold them. Failed removals are
// ignored.
PLENMOR_EXPORT void cleanDirectory(const std::string& path, bool removeSelf);

// These return 0 on success and non-zero on failure, and log nothing. A destination that is
// an existing directory receives the source under its own name. Files are written beside
// their destination and renamed over it, so a failed copy or move leaves it as it was.
// copyFile writes through a link at the destination and refuses a file onto itself, and a
// source that is not a regular file (a FIFO fails at once, without waiting for a writer).
int copyFile(const std::string& src, const std::string& dst);
// A rename; across file systems a copy (links kept as links) renamed into place, then the
// source removed. Either way an existing non-empty directory is not replaced.
PLENMOR_EXPORT int moveFile(const std::string& src, const std::string& dst);
// Links inside the source are followed; a destination inside the source, or a link that
// leads back into a folder being copied or into the copy, fails before that level is copied
// again.
PLENMOR_EXPORT int copyDirectory(const std::string& src, const std::string& dst);
// True when `path` lies strictly below the existing directory `folder`, both resolved with
// links followed (a missing tail of `path` taken as written). False when `folder` cannot be
// resolved.
bool isStrictlyBelowFolder(const std::string& path, const std::string& folder);

// Same file name, size and bytes. Differences, and paths that are not regular files (a
// folder, or a link to one), are logged at ERROR and give false.
PLENMOR_EXPORT bool areFilesIdentical(const std::string& a, const std::string& b);
// Same folder and file names at every level, and identical files.
PLENMOR_EXPORT bool areFoldersIdentical(const std::string& a, const std::string& b);
