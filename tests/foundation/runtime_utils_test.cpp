/*
 * Exercises CPU feature reporting, shared float addition, tick calibration and the helpers that
 * work on C streams and paths. The file tests write real files into a temporary folder through the
 * fixture's tmp member, then open them with fopen so that the stream position after each call can
 * be checked too. Null streams, null paths and failed copies are covered beside the normal cases.
 */
#include "foundation/runtime_utils.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::TempDirTest;

TEST(RuntimeUtils, CpuFeaturesAreNone) {
    EXPECT_EQ(get_cpu_features(), 0);
    EXPECT_EQ(g_cpu_features, 0);
}

TEST(RuntimeUtils, AtomicAddAppliesEveryAddendOnce) {
    float total = 0.0f;
    std::vector<std::thread> threads;
    // Eight threads add 1.0 a thousand times each. Whole numbers up to 8000 are exact in a float,
    // so a lost update shows as a smaller total and rounding can't blur it.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&total] {
            for (int i = 0; i < 1000; ++i) atomic_add(&total, 1.0f);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(total, 8000.0f);
    float single = 1.5f;
    // The return value is the sum after the addition: 1.5 + 2.25 = 3.75.
    EXPECT_EQ(atomic_add(&single, 2.25f), 3.75f);
}

TEST(RuntimeUtils, CalibrateTicksSpansOneProcessorSecond) {
    // clock() counts every thread of the process (linked libraries start spinning threads
    // of their own), so the wall time it spans is only bounded loosely.
    const double ticks = static_cast<double>(calibrate_ticks());
    EXPECT_GT(ticks, 0.0);
    EXPECT_LT(ticks, 20.0 * cv::getTickFrequency());
}

class CStreamFiles : public TempDirTest {};

TEST_F(CStreamFiles, CountLinesCountsReadsOfAtMost255Bytes) {
    struct Case {
        const char* name;
        std::string content;
        int64_t lines;
    };
    // Long lines count once per read: 600 letters and a newline are read as 255 + 255 + 91 bytes,
    // giving 3, and 255 letters leave the newline for a second read.
    const Case cases[] = {
        {"empty", "", 0},
        {"three short lines", "a\nbb\nccc\n", 3},
        {"no final newline", "a\nb", 2},
        {"600-byte line", std::string(600, 'x') + "\n", 3},
        {"255 bytes and newline", std::string(255, 'y') + "\n", 2},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.write(std::string(c.name) + ".txt", c.content);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(count_lines(f), c.lines) << c.name;
        // Counting must leave the stream at its start, so a caller can read the file straight
        // after.
        EXPECT_EQ(std::ftell(f), 0) << c.name;
        std::fclose(f);
    }
    EXPECT_EQ(count_lines(nullptr), 0);
}

TEST_F(CStreamFiles, ExistsAndLength) {
    const std::string path = tmp.write("data.bin", std::string(1234, 'q'));
    EXPECT_TRUE(file_exists(path.c_str()));
    EXPECT_FALSE(file_exists(tmp.file("missing").c_str()));
    EXPECT_FALSE(file_exists(nullptr));

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_length(f), 1234);
    // The descriptor is back at the start: the next read gets the first byte.
    EXPECT_EQ(std::fgetc(f), 'q');
    std::fclose(f);
    EXPECT_EQ(file_length(nullptr), 0);
}

TEST_F(CStreamFiles, CopyFileCopiesWholeFilesAndIgnoresFailures) {
    std::string content;
    // Since 31 is odd, the low byte runs through all 256 values, so NUL and newline bytes must
    // survive the copy.
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 31));
    const std::string src = tmp.write("src.bin", content);
    std::string dst = tmp.file("dst.bin");
    tmp.write("dst.bin", "old content that is longer than nothing");
    copy_file(const_cast<char*>(src.c_str()), &dst[0]);
    EXPECT_EQ(testing_support::TempDir::read(dst), content);

    const std::string empty = tmp.write("empty.bin", "");
    // The target still holds 70000 bytes here, so an empty result shows that the copy truncates
    // it.
    copy_file(const_cast<char*>(empty.c_str()), &dst[0]);
    EXPECT_EQ(testing_support::TempDir::read(dst), "");

    std::string missing = tmp.file("missing.bin");
    std::string untouched = tmp.file("untouched.bin");
    // A source that can't be opened must not leave an empty target behind.
    copy_file(&missing[0], &untouched[0]);
    EXPECT_FALSE(file_exists(untouched.c_str()));
    std::string noFolder = tmp.file("no/such/folder/out.bin");
    copy_file(const_cast<char*>(src.c_str()), &noFolder[0]);
    EXPECT_FALSE(file_exists(noFolder.c_str()));
}

}  // namespace
