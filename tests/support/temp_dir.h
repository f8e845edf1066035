// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes `bytes` to file(name), creating parent folders; returns the path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // The whole content of a file ("" when it cannot be read).
    static std::string read(const std::string& path);

private:
    std::string path_;
};

// A test fixture that owns a TempDir.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
};

}  // namespace testing_support
