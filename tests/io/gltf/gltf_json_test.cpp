// The glTF JSON builders, bounds, component access and data URIs.
#include "io/gltf/gltf_json.h"

#include "foundation/file_system.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

using testing_support::LogCapture;
using testing_support::TempDir;

// A zero target and a null stride both mean "not given", and the keys must then be absent rather
// than stored as 0.
TEST(GltfJson, BufferViewHasTargetAndStrideOnlyWhenGiven) {
    const Json::Value plain = korvilan::CreateBufferView(0, 16, 32, korvilan::BufferViewTarget(0), nullptr);
    // JsonCpp returns member names in sorted order, so the expected list is alphabetical.
    EXPECT_EQ(plain.getMemberNames(), (std::vector<std::string>{"buffer", "byteLength", "byteOffset"}));
    EXPECT_EQ(plain["byteOffset"].asInt(), 16);
    int stride = 12;
    const Json::Value vertexData = korvilan::CreateBufferView(0, 16, 32, korvilan::ARRAY_BUFFER, &stride);
    EXPECT_EQ(vertexData["target"].asInt(), 34962);
    EXPECT_EQ(vertexData["byteStride"].asInt(), 12);
}

// An empty file name makes CreateBuffer embed the bytes as a data URI. Every case is then decoded
// again, so both directions have to agree.
TEST(GltfJson, EmbeddedBufferUsesTheStandardAlphabet) {
    struct Case {
        std::string bytes, text;
    };
    // "\xfb\xff" is where the two alphabets differ: "+/8=" here, "-_8=" in the URL-safe one.
    for (const Case& c : {Case{"abc", "YWJj"}, Case{"\xfb\xff", "+/8="}, Case{"", ""}}) {
        std::string bytes = c.bytes;
        // Taking the address of the first character is valid for the empty case as well, where it
        // refers to the terminating null.
        const Json::Value buffer = korvilan::CreateBuffer(&bytes[0], static_cast<int>(bytes.size()), "");
        EXPECT_EQ(buffer["byteLength"].asInt(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(buffer["uri"].asString(), "data:application/octet-stream;base64," + c.text);
        std::string decoded;
        ASSERT_TRUE(korvilan::DecodeDataUri(buffer["uri"].asString(), decoded));
        EXPECT_EQ(decoded, c.bytes);
    }
}

// The URI must be relative to the model's folder, so the directories are dropped. The second name
// checks this with a backslash before the last component.
TEST(GltfJson, BufferFileIsNamedByItsLastComponent) {
    TempDir tmp;
    makeDirectoryWithParents(tmp.file("out/dir"));
    char bytes[] = "abcd";
    for (const std::string& name : {tmp.file("out/dir/buffer.bin"), tmp.file("out/dir\\other.bin")}) {
        // This call also writes the file, and the reads further down depend on it.
        EXPECT_EQ(korvilan::CreateBuffer(bytes, 4, name)["uri"].asString(), pathToFilename(name));
    }
    EXPECT_EQ(TempDir::read(tmp.file("out/dir/buffer.bin")), "abcd");

    korvilan::GltfBuffer read;
    read.uri = "buffer.bin";
    // The folder and the URI are passed separately: a buffer's URI is resolved against the folder
    // given here.
    korvilan::ReadBuffer(tmp.file("out/dir"), read);
    EXPECT_EQ(std::string(read.data.begin(), read.data.end()), "abcd");
    read.uri = "missing.bin";
    EXPECT_CHECK_FAILURE(korvilan::ReadBuffer(tmp.path(), read), "Check failed: ifs.is_open() ");
}

// A string that is no data URI gives a plain false, so a caller can go on to treat it as a file
// name. A data URI that cannot be decoded fails a check instead: the first lacks the base64
// marker, the second has it but no comma before the data.
TEST(GltfJson, DataUrisOtherThanBase64AreRefused) {
    std::string bytes;
    EXPECT_FALSE(korvilan::DecodeDataUri("buffer.bin", bytes));
    EXPECT_CHECK_FAILURE(korvilan::DecodeDataUri("data:text/plain,abc", bytes), "only base64 data URIs");
    EXPECT_CHECK_FAILURE(korvilan::DecodeDataUri("data:;base64", bytes), "only base64 data URIs");
}

TEST(GltfJson, BoundsIgnoreAnIncompleteTriple) {
    Json::Value min, max;
    const std::vector<float> one = {1, -2, 3};
    korvilan::FindBounds(&one, min, max);
    // With a single vertex the smallest and largest values coincide.
    EXPECT_EQ(min, max);
    EXPECT_EQ(min[1].asDouble(), -2.0);
    // Two whole triples, (0, 5, 0) and (2, -1, 4), and one float left over. If the -100 were
    // counted as a third x, the minimum of x would be -100 instead of 0.
    const std::vector<float> seven = {0, 5, 0, 2, -1, 4, -100};
    korvilan::FindBounds(&seven, min, max);
    EXPECT_EQ(min[0].asDouble(), 0.0);
    EXPECT_EQ(min[1].asDouble(), -1.0);
    EXPECT_EQ(max[1].asDouble(), 5.0);
    EXPECT_EQ(max[2].asDouble(), 4.0);
    // Two floats hold no complete triple, so there are no bounds to report and the call must fail.
    const std::vector<float> two = {1, 2};
    EXPECT_CHECK_FAILURE(korvilan::FindBounds(&two, min, max), "at least one x, y, z triple");
}

// With all bits set, a signed type of any width reads as -1 and an unsigned one as its maximum, so
// a wrong sign extension or width shows at once.
TEST(GltfJson, ComponentsAreWidenedBySignedness) {
    uint8_t ones[4];
    std::memset(ones, 0xff, sizeof ones);
    struct Case {
        korvilan::ComponentType type;
        // 64 bits, because 4294967295 does not fit a signed 32-bit integer.
        int64_t value;
    };
    const Case cases[] = {{korvilan::BYTE, -1},           {korvilan::UNSIGNED_BYTE, 255}, {korvilan::SHORT, -1},
                          {korvilan::UNSIGNED_SHORT, 65535}, {korvilan::UNSIGNED_INT, 4294967295LL}};
    for (const Case& c : cases) EXPECT_EQ(korvilan::GetValByIndex(ones, 0, c.type), c.value) << c.type;
    LogCapture log;
    // The returned -1 is also a legitimate BYTE or SHORT value, as the cases above show, so the
    // logged error is what tells the two apart.
    EXPECT_EQ(korvilan::GetValByIndex(ones, 0, korvilan::FLOAT), -1);
    EXPECT_TRUE(log.contains("Unsupported component type: 5126", google::GLOG_ERROR));
}

TEST(GltfJson, InsertingIntoNullMakesAnArray) {
    Json::Value array, value = "x";
    // The result is the index of the new element, which callers can store as a glTF reference.
    // Equal values are not merged: the second "x" gets index 1.
    EXPECT_EQ(korvilan::InsertToJsonArray(array, value), 0);
    EXPECT_TRUE(array.isArray());
    EXPECT_EQ(korvilan::InsertToJsonArray(array, value), 1);
}
