#include "foundation/codecs/base16.h"
#include "foundation/codecs/base64.h"

#include "reference_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

using korvilan::base16Encode;
using korvilan::base64Encode;

namespace {

std::string encodeWith(const std::string& plain, bool standardAlphabet, bool lineBreaks, int blockSize = 65536) {
    std::istringstream in(plain);
    std::ostringstream out;
    base64::encoder(blockSize, standardAlphabet, lineBreaks).encode(in, out);
    return out.str();
}

std::string decode(const std::string& text, int blockSize = 65536) {
    std::string out = "stale";
    base64::decoder(blockSize).decode(text, out);
    return out;
}

std::string encode64(const std::string& plain) { return base64Encode(plain.data(), plain.size()); }

}  // namespace

TEST(Base16, Rfc4648VectorsAndLowerCaseDigits) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"", ""},         {"f", "66"},           {"fo", "666f"},
                          {"foo", "666f6f"}, {"foobar", "666f6f626172"}, {std::string("\x00\x0f\xab\xff", 4), "000fabff"}};
    for (const Case& c : cases) EXPECT_EQ(base16Encode(c.in.data(), c.in.size()), c.out) << c.out;
}

TEST(Base64, Rfc4648VectorsInBothAlphabets) {
    struct Case {
        std::string in, standard, urlSafe;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg=="},
        {"fo", "Zm8=", "Zm8="},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg=="},
        {"fooba", "Zm9vYmE=", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // 6-bit values 62 and 63.
        {"\xfb\xff", "+/8=", "-_8="},
        {"\xff\xef\xbe", "/+++", "_---"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeWith(c.in, true, false), c.standard) << c.standard;
        EXPECT_EQ(encode64(c.in), c.urlSafe) << c.urlSafe;
        EXPECT_EQ(decode(c.standard), c.in) << c.standard;
        EXPECT_EQ(decode(c.urlSafe), c.in) << c.urlSafe;
    }
}

TEST(Base64, MatchesCoreutilsOnBothAlphabets) {
    REQUIRE_TOOL("basenc");
    testing_support::TempDir tmp;
    const std::string plain = testing_support::noiseBytes(1000, 5);
    const std::string in = tmp.write("plain.bin", plain);
    ASSERT_EQ(testing_support::runCommand("basenc -w0 --base64 " + in + " > " + tmp.file("std.txt")), 0);
    ASSERT_EQ(testing_support::runCommand("basenc -w0 --base64url " + in + " > " + tmp.file("url.txt")), 0);
    EXPECT_EQ(encodeWith(plain, true, false), testing_support::TempDir::read(tmp.file("std.txt")));
    EXPECT_EQ(encode64(plain), testing_support::TempDir::read(tmp.file("url.txt")));
}

TEST(Base64, LineBreaksEvery72CharactersAndAtTheEnd) {
    const std::string line54 = encodeWith(std::string(54, 'x'), true, true);
    ASSERT_EQ(line54.size(), 74u);
    EXPECT_EQ(line54.substr(72), "\n\n");
    const std::string line55 = encodeWith(std::string(55, 'x'), true, true);
    EXPECT_EQ(line55.substr(72), "\neA==\n");
    EXPECT_EQ(encodeWith(std::string(55, 'x'), true, false).find('\n'), std::string::npos);
    EXPECT_EQ(decode(line55), std::string(55, 'x'));
}

TEST(Base64, DecoderSkipsWhatItCannotDecode) {
    EXPECT_EQ(decode("Zm9v\nYmFy\n"), "foobar");
    EXPECT_EQ(decode("Zm9v{Ym}E=\r\n"), "fooba");
    EXPECT_EQ(decode("Zm9vY"), "foo") << "a trailing partial group writes no partial byte";
}

TEST(Base64, StreamCodersCarryGroupsAcrossBlocks) {
    const std::string plain = testing_support::noiseBytes(10007, 9);
    for (const int block : {1, 2, 3, 5, 64, 65536}) {
        const std::string text = encodeWith(plain, false, true, block);
        EXPECT_EQ(text, encodeWith(plain, false, true)) << block;
        EXPECT_EQ(decode(text, block), plain) << block;
    }
    const std::string url = encode64(plain);
    EXPECT_EQ(url.size(), 4 * ((plain.size() + 2) / 3));
    EXPECT_EQ(decode(url), plain) << "what base64Encode writes decodes back";
}

TEST(Base64, BlockCodecValues) {
    EXPECT_EQ(base64_encode_value(64, true), '=');
    EXPECT_EQ(base64_encode_value(-1, false), '=');
    EXPECT_EQ(base64_decode_value('='), -2);
    EXPECT_EQ(base64_decode_value('*'), -1);
    EXPECT_EQ(base64_decode_value('{'), -1);
    EXPECT_EQ(base64_decode_value('+'), 62);
    EXPECT_EQ(base64_decode_value('-'), 62);
    EXPECT_EQ(base64_decode_value('/'), 63);
    EXPECT_EQ(base64_decode_value('_'), 63);
    EXPECT_EQ(base64_decode_value('\xc3'), -1);
}
