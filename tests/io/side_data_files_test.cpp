/*
 * Checks the loaders and savers for word lists, morph poses, text matrices and binary hair strands
 * by feeding them small streams or temporary files and comparing values, bytes and log text.
 * Failure shows in different ways: a false result for word lists and poses, a failed check for
 * matrices and damaged strand files, a logged error for a missing strand file. Several outputs
 * hold data beforehand, to pin whether a call appends, replaces or leaves them alone.
 */
#include "io/side_data_files.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;
using Strands = std::vector<std::vector<cv::Point3f>>;

namespace {

template <typename T>
void put(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

TEST(WordLists, WordsNotLines) {
    // The old word must survive, because loading appends. An empty stream succeeds and adds
    // nothing, while one that has already failed returns false.
    std::vector<std::string> words = {"old"};
    std::istringstream text("  one two\n\tthree\n");
    EXPECT_TRUE(loadLinesFromTextFile(text, words));
    EXPECT_EQ(words, (std::vector<std::string>{"old", "one", "two", "three"}));
    std::istringstream empty("");
    EXPECT_TRUE(loadLinesFromTextFile(empty, words));
    EXPECT_EQ(words.size(), 4u);
    std::istringstream failed("x");
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(loadLinesFromTextFile(failed, words));
    EXPECT_FALSE(loadLinesFromTextFile("/no/such/file", words));
}

using MorphPoses = TempDirTest;

TEST_F(MorphPoses, ParsesWordsAndReadsTxtFilesInOrder) {
    MorphPose pose;
    EXPECT_TRUE(loadMorphPose({"a=1", "b=2", "a=3"}, pose));
    EXPECT_EQ(pose.weights, (std::map<std::string, float>{{"a", 3.f}, {"b", 2.f}}));

    MorphPose spaced;
    LogCapture log;
    // Splitting at blanks gives the words a, = and 1. Two of them lack an equals sign and are
    // logged; the lone = yields an empty name with weight 0, and the load still returns true.
    EXPECT_TRUE(loadMorphPose(tmp.write("spaced.txt", "a = 1\n"), spaced));
    EXPECT_EQ(spaced.name, "spaced");
    EXPECT_EQ(spaced.weights, (std::map<std::string, float>{{"", 0.f}}));
    EXPECT_TRUE(log.contains("Invalid line: a", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("Invalid line: 1", google::GLOG_ERROR));
    EXPECT_FALSE(loadMorphPose(tmp.file("missing.txt"), spaced));

    // Written out of order, yet p1 must come first. The .md and .TXT files are skipped, so the
    // extension match is case-sensitive, and the 3 poses put in beforehand are replaced.
    tmp.write("poses/p2.txt", "jaw=0.5\n");
    tmp.write("poses/p1.txt", "smile=1 blink=0.25");
    tmp.write("poses/notes.md", "x=1");
    tmp.write("poses/p3.TXT", "y=1");
    std::vector<MorphPose> poses(3);
    loadMorphPosesFromTextFiles(tmp.file("poses"), poses);
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses[0].name, "p1");
    EXPECT_EQ(poses[0].weights.at("blink"), 0.25f);
    EXPECT_EQ(poses[1].name, "p2");
}

using FloatMatrices = TempDirTest;

TEST_F(FloatMatrices, ReadWriteAndRefuse) {
    std::istringstream six("1 2.5\t3\n4 5 6");
    const cv::Mat m = loadFloatMatFromStream(six, 2, 3);
    EXPECT_EQ(m.type(), CV_32FC1);
    EXPECT_EQ(m.at<float>(1, 2), 6.f);
    EXPECT_EQ(m.at<float>(0, 1), 2.5f);

    struct Case {
        const char* name;
        std::string text;
        size_t rows, cols;
        const char* message;
    };
    // After 5 the first text is at its end, so good() is false with a value still due. In the last
    // text a blank follows 5, so the stream is still good and parsing x is what fails.
    const Case cases[] = {{"five of six", "1 2 3 4 5", 2, 3, "stream.good() "},
                          {"no rows", "1", 0, 3, "rows > 0 && cols > 0 "},
                          {"huge", "1", size_t(1) << 40, 2, "matrix of"},
                          {"bad last value", "1 2 3 4 5 x", 2, 3, "last value"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        EXPECT_CHECK_FAILURE(loadFloatMatFromStream(in, c.rows, c.cols), c.message);
    }
    // cv::Size takes the width first, so this asks for -1 columns. Converted to size_t before the
    // test, -1 would become a huge number and pass cols > 0.
    std::istringstream negative("1 2");
    EXPECT_CHECK_FAILURE(loadFloatMatFromStream(negative, cv::Size(-1, 2)), "rows > 0 && cols > 0 ");

    const std::string path = tmp.file("m.csv");
    saveFloatMatToCSV(path, (cv::Mat_<float>(1, 2) << 0.5f, 1234567.f));
    // Six significant digits are written, so 1234567 reads back as 1234570.
    EXPECT_EQ(TempDir::read(path), "0.5 1.23457e+06 \n");
    const cv::Mat back = loadFloatMatFromCSV(path, cv::Size(2, 1));
    EXPECT_EQ(back.at<float>(0, 0), 0.5f);
    EXPECT_CHECK_FAILURE(loadFloatMatFromCSV(tmp.file("none.csv"), 1, 1), "fin.is_open() ");
    EXPECT_CHECK_FAILURE(saveFloatMatToCSV(path, cv::Mat(1, 1, CV_64FC1)),
                         "mat.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");

    // What the reader would refuse is not written, and the file there stays readable.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        EXPECT_CHECK_FAILURE(saveFloatMatToCSV(path, (cv::Mat_<float>(1, 2) << 1.f, bad)), "row 0, column 1");
        EXPECT_EQ(loadFloatMatFromCSV(path, cv::Size(2, 1)).at<float>(0, 1), 1234570.f);
    }
    EXPECT_CHECK_FAILURE(saveFloatMatToCSV(tmp.file("no/folder/m.csv"), cv::Mat_<float>(1, 1, 2.f)), "no/folder/m.csv");
}

using StrandFiles = TempDirTest;

TEST_F(StrandFiles, RoundTripAndDamagedFiles) {
    const Strands strands = {{{1, 2, 3}}, {}};
    const std::string path = tmp.file("hair.bin");
    morvane::saveStrands(path, &strands);
    // The layout is the strand count, then for each strand its point count and its floats: 4 + 4 +
    // 12 + 4 = 24 bytes here.
    std::string expected;
    for (int32_t v : {2, 1}) put(expected, v);
    for (float v : {1.f, 2.f, 3.f}) put(expected, v);
    put(expected, int32_t(0));
    EXPECT_EQ(TempDir::read(path), expected);
    Strands back = {{}, {}, {}};
    morvane::loadStrands(path, &back);
    EXPECT_EQ(back, strands);
    EXPECT_CHECK_FAILURE(morvane::saveStrands(path, nullptr), "strands != 0");

    std::string negative, hugeCount, hugePoints, truncated;
    put(negative, int32_t(-1));
    put(hugeCount, std::numeric_limits<int32_t>::max());
    put(hugePoints, int32_t(1));
    put(hugePoints, std::numeric_limits<int32_t>::max());
    // Keeps both counts and 6 of the 12 bytes of the first point.
    truncated = expected.substr(0, 14);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {{"negative", negative, "negative strand count"},
                          {"huge count", hugeCount, "strand count past the end"},
                          {"huge points", hugePoints, "strand past the end"},
                          {"truncated", truncated, "strand past the end"},
                          {"empty", "", "ends inside a strand count"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rejected file must leave the caller's strands as they were, and so must a missing one.
        Strands kept = strands;
        EXPECT_CHECK_FAILURE(morvane::loadStrands(tmp.write("bad.bin", c.bytes), &kept), c.message);
        EXPECT_EQ(kept, strands);
    }
    LogCapture log;
    Strands kept = strands;
    morvane::loadStrands(tmp.file("missing.bin"), &kept);
    EXPECT_TRUE(log.contains("Can't load haicut from ", google::GLOG_ERROR));
    EXPECT_EQ(kept, strands);
}
