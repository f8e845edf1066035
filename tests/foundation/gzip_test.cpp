/*
 * Checks compression and decompression against each other, against damaged streams and against the
 * gzip command. Plain strings are packed through one shared helper, unpacked with gzipInflate and
 * judged by both the returned flag and the output. Some outputs start with leftover text, which
 * shows that old content is replaced on success and dropped on failure. The last test exchanges
 * files with the gzip tool and is skipped where the tool is absent.
 */
#include "foundation/codecs/gzip.h"

#include "reference_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using korvilan::gzipDeflate;
using korvilan::gzipInflate;
using testing_support::TempDir;

namespace {

// A failed deflate is only recorded, since gtest's fatal ASSERT macros need a function returning
// void; the caller then gets whatever out holds.
std::string deflated(const std::string& plain) {
    std::string out;
    EXPECT_TRUE(gzipDeflate(plain, out));
    return out;
}

}  // namespace

TEST(Gzip, RoundTripsSmallAndIncompressibleInputs) {
    const std::string sizes[] = {"", "a", std::string(64, 'b'), std::string(65, 'c'),
                                 testing_support::noiseBytes(3 << 20, 4)};
    for (const std::string& plain : sizes) {
        std::string out = "stale";
        EXPECT_TRUE(gzipInflate(deflated(plain), out)) << plain.size();
        EXPECT_EQ(out, plain) << plain.size();
    }
}

TEST(Gzip, GrowsOutputFarBeyondTheInput) {
    const std::string plain(5 << 20, 'z');
    const std::string packed = deflated(plain);
    // 5 MiB must pack into at most 52,428 bytes, which makes inflate produce over 100 times its
    // input size.
    ASSERT_LT(packed.size() * 100, plain.size());
    std::string out;
    EXPECT_TRUE(gzipInflate(packed, out));
    EXPECT_EQ(out, plain);
}

TEST(Gzip, BadStreamsFailWithEmptyOutput) {
    const std::string packed = deflated(testing_support::noiseBytes(5000, 1));
    std::string corrupt = packed;
    corrupt[packed.size() / 2] ^= 0x40;
    std::string wrongCrc = packed;
    // The stream ends with four CRC bytes and four length bytes, so size - 6 hits the third CRC
    // byte and leaves the compressed data intact.
    wrongCrc[packed.size() - 6] ^= 1;
    struct Case {
        const char* what;
        std::string in;
    };
    // Dropping 10 bytes removes the 8-byte trailer and the last two bytes of compressed data,
    // while the first 10 bytes are just the fixed header. The zlib case passes its length because
    // it contains zero bytes.
    const Case cases[] = {
        {"not gzip", "plain text, not a gzip stream"},
        {"zlib wrapper", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
        {"truncated", packed.substr(0, packed.size() - 10)},
        {"header only", packed.substr(0, 10)},
        {"one byte", packed.substr(0, 1)},
        {"corrupt data", corrupt},
        {"wrong crc", wrongCrc},
        {"trailing garbage", packed + "garbage"},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_FALSE(gzipInflate(c.in, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    // Zero bytes of input count as success with empty output, although a single byte is a failure.
    std::string out = "stale";
    EXPECT_TRUE(gzipInflate("", out));
    EXPECT_TRUE(out.empty());
}

TEST(Gzip, DecompressionBombStopsAtTheLimit) {
    const std::string packed = deflated(std::string(8 << 20, '\0'));
    std::string out;
    EXPECT_FALSE(gzipInflate(packed, out, 1 << 20));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(gzipInflate(packed, out, 8 << 20)) << "output of exactly the limit is allowed";
    EXPECT_EQ(out.size(), size_t(8) << 20);
    // One byte below the real size of 8,388,608 already fails.
    EXPECT_FALSE(gzipInflate(packed, out, (8 << 20) - 1));
}

TEST(Gzip, AgreesWithTheGzipTools) {
    REQUIRE_TOOL("gzip");
    TempDir tmp;
    const std::string plain = testing_support::noiseBytes(100000, 2) + std::string(100000, 'q');
    // Ours -> gunzip.
    tmp.write("ours.gz", deflated(plain));
    ASSERT_EQ(testing_support::runCommand("gzip -dc " + tmp.file("ours.gz") + " > " + tmp.file("ours.out")), 0);
    EXPECT_EQ(TempDir::read(tmp.file("ours.out")), plain);

    // gzip -> ours, including an empty member and concatenated members.
    const std::string a = tmp.write("a.bin", plain);
    const std::string b = tmp.write("b.bin", "second member");
    const std::string empty = tmp.write("empty.bin", "");
    // The members are joined as a, empty, b, so inflate has to carry on past a member that yields
    // nothing to reach the second text.
    ASSERT_EQ(testing_support::runCommand("gzip -9 -c " + a + " > " + tmp.file("a.gz") + " && gzip -c " + b + " > " +
                                          tmp.file("b.gz") + " && gzip -c " + empty + " > " + tmp.file("e.gz") +
                                          " && cat " + tmp.file("a.gz") + " " + tmp.file("e.gz") + " " +
                                          tmp.file("b.gz") + " > " + tmp.file("ab.gz")),
              0);
    std::string out;
    EXPECT_TRUE(gzipInflate(TempDir::read(tmp.file("a.gz")), out));
    EXPECT_EQ(out, plain);
    EXPECT_TRUE(gzipInflate(TempDir::read(tmp.file("e.gz")), out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(gzipInflate(TempDir::read(tmp.file("ab.gz")), out));
    EXPECT_EQ(out, plain + "second member");

    // A stream gunzip calls truncated is refused here too.
    const std::string whole = TempDir::read(tmp.file("a.gz"));
    tmp.write("cut.gz", whole.substr(0, whole.size() / 2));
    EXPECT_NE(testing_support::runCommand("gzip -t " + tmp.file("cut.gz") + " 2>/dev/null"), 0);
    EXPECT_FALSE(gzipInflate(whole.substr(0, whole.size() / 2), out));
}
