// Encrypted model files, and PLY input that is truncated, hostile or of the wrong kind.
#include "io/model_file.h"

#include "core/mesh_fixtures.h"
#include "foundation/file_system.h"
#include "support/hostile_images.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>


#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>


using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

using Points = std::vector<cv::Point3f>;
using Faces = std::vector<std::vector<size_t>>;
using Uv = std::vector<std::vector<cv::Point2d>>;

// Writes two lowercase digits per byte, high half first, so byte 0x0f becomes "0f". The fixed
// width matters because the result is passed to the openssl command and is also searched for in
// log text.
std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Every way a reader can be handed these bytes; none may crash.
void readAllWays(const std::string& bytes) {
    // Runs one read and swallows the two exception types a reader may use to refuse input.
    // Anything else, such as std::bad_alloc or std::length_error, passes through and fails the
    // calling test.
    auto attempt = [](auto&& read) {
        try {
            read();
        } catch (const cv::Exception&) {
        } catch (const korvilan::CheckFailure&) {
        }
    };
    // Each attempt builds its own stream and output vectors, so a read that stopped halfway leaves
    // nothing behind for the next one. This call asks for colours, weights and texture indices
    // too, so the optional properties of a record are parsed as well as the basic ones.
    attempt([&] {
        std::istringstream in(bytes);
        Points v, n;
        Faces f;
        Uv uv;
        std::vector<cv::Vec4b> colors;
        std::vector<float> weights;
        std::vector<int> indices;
        morvane::loadModelFromBinPLY(in, &v, &n, &f, &uv, nullptr, nullptr, &colors, &weights, nullptr, &indices);
    });
    attempt([&] {
        std::istringstream in(bytes);
        std::vector<float> v, n, uv;
        Faces f;
        morvane::loadModelFromBinPLYinFloat(in, &v, &n, &f, &uv, nullptr, nullptr);
    });
    attempt([&] {
        std::istringstream in(bytes);
        Points v, n;
        Faces f;
        Uv uv;
        std::vector<float> weights;
        morvane::loadModelFromTextPLY(in, "x.ply", &v, &n, &f, &uv, nullptr, nullptr, nullptr, &weights);
    });
}

// A stream whose end lies far beyond its bytes, as a folder opened as a file claims.
class ClaimingBuffer : public std::stringbuf {
public:
    // The buffer is opened for input only and holds the real bytes. Reads and ordinary seeks are
    // left to the base class.
    explicit ClaimingBuffer(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}

protected:
    // Imitates the usual way of measuring a stream. seekg(0, end) sets claimed_ and reports 2^40
    // bytes, and the tellg() that follows arrives here as offset 0 from the current position and
    // gets the same answer. The get pointer is not moved while claiming, so the true bytes can
    // still be read.
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override {
        if (dir == std::ios::end) claimed_ = true;
        // The one is widened to off_type before the shift, because shifting a 32-bit int by 40 is
        // undefined.
        if (claimed_ && off == 0 && dir != std::ios::beg) return pos_type(off_type(1) << 40);
        return std::stringbuf::seekoff(off, dir, which);
    }
    // An absolute seek, which is what seekg(pos) calls, ends the claim, so later positions are
    // true ones again. A seek relative to the beginning goes through seekoff and leaves the claim
    // standing.
    pos_type seekpos(pos_type pos, std::ios::openmode which) override {
        claimed_ = false;
        return std::stringbuf::seekpos(pos, which);
    }

private:
    bool claimed_ = false;
};

// Returns the bytes of a small sphere mesh as the real writers produce them. Despite the name,
// `text` selects the ascii writer. The bytes are read within the return statement, before `dir` is
// destroyed.
std::string binaryFixture(bool text) {
    const TempDir dir;
    korvilan::Mesh m = mesh_fixtures::icosphere(1);
    // One coordinate triple goes to each face, because the writers want as many UV entries as
    // faces and as many corners in each entry as its face has.
    for (size_t f = 0; f < m.faces.size(); ++f) m.parametrization.uvMapping.push_back({{0, 0}, {1, 0}, {0, 1}});
    const std::vector<int> indices(m.faces.size(), 1);
    const std::string path = dir.file("f.ply");
    if (text) {
        morvane::saveModelToTextPLY(path, &m.vertices, nullptr, &m.faces, &m.parametrization.uvMapping, "", nullptr,
                                    nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
    } else {
        // The vertices are passed a second time as normals, which gives the right count without
        // computing any. Together with the texture indices this puts more kinds of field in the
        // binary file for truncation to cut through.
        morvane::saveModelToBinPLY(path, &m.vertices, &m.vertices, &m.faces, &m.parametrization.uvMapping, "",
                                   nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, false, nullptr, nullptr,
                                   nullptr, &indices);
    }
    return TempDir::read(path);
}

}  // namespace

class EncryptedModels : public testing_support::TempDirTest {};

// Saves one mesh twice, plain and encrypted, and uses the plain file as the reference. An outside
// tool has to recover exactly those bytes, which pins the cipher, key, IV and padding without
// relying on the library's own decryption.
TEST_F(EncryptedModels, OpensslDecryptsToThePlainFileAndLoadModelReadsIt) {
    const korvilan::Mesh m = mesh_fixtures::icosphere(1);
    const std::string plain = tmp.file("plain.ply"), sealed = tmp.file("sealed.ply");
    morvane::saveModel(plain, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    morvane::saveModel(sealed, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, true);
    // If both files were equal, the encryption flag would have had no effect and the reads further
    // down would prove nothing about it.
    EXPECT_NE(TempDir::read(sealed), TempDir::read(plain));

    const morvane::ModelFileKey key = morvane::modelFileKey();
    const std::string opened = tmp.file("opened.ply");
    // AES-256 takes a 32-byte key and CBC a 16-byte IV, hence the two lengths. The paths are
    // quoted for the shell.
    const std::string command = "openssl enc -d -aes-256-cbc -K " + hex(key.key.data(), 32) + " -iv " +
                                hex(key.iv.data(), 16) + " -in '" + sealed + "' -out '" + opened + "'";
    // GTEST_SKIP returns from the whole test body, so without the tool the loader checks below do
    // not run either.
    if (std::system("command -v openssl > /dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(TempDir::read(opened), TempDir::read(plain));

    Points v;
    Faces f;
    // loadModel has no argument for encryption and is simply given the sealed path, while the
    // direct binary reader further down is told through its last argument.
    morvane::loadModel(sealed, &v, nullptr, &f, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(v, m.vertices);
    EXPECT_EQ(f, m.faces);
    // Without clearing, the comparison after the next load would pass on the vertices left by the
    // previous one. The faces are cleared for the same reason before the text file is read.
    v.clear();
    morvane::loadModelFromBinPLY(sealed, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, true);
    EXPECT_EQ(v, m.vertices);

    // Encrypted text PLY goes the same way; a plain file read with decryption fails clearly.
    const std::string sealedText = tmp.file("sealed_text.ply");
    morvane::saveModelToTextPLY(sealedText, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr, nullptr,
                                PHYSICAL_UNITS_METERS, true);
    f.clear();
    morvane::loadModel(sealedText, nullptr, nullptr, &f, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(f, m.faces);
    EXPECT_THROW(morvane::loadModelFromBinPLY(plain, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, true),
                 std::exception);
}

// The key is state shared by the whole process: saving and loading use whatever setModelFileKey
// stored last. The test saves under the original key, loads under a changed one, and then puts the
// original back.
TEST_F(EncryptedModels, KeyIsASettingAndNeverLogged) {
    const morvane::ModelFileKey original = morvane::modelFileKey();
    // The starting key and IV are pinned because a file written under one key does not open under
    // another, as the load further down shows.
    EXPECT_EQ(hex(original.key.data(), 32), "8d2e61f0c3a94b7e15d0286fa9c3e74b02f85d1ac6e9370b4fd2a81c65e0b39d");
    EXPECT_EQ(hex(original.iv.data(), 16), "e72b05d9f41c8a63b0e9d2174a6cf58e");
    const Points v = {{1, 2, 3}};
    const std::string path = tmp.file("k.ply");
    morvane::saveModel(path, &v, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS,
                       true);
    morvane::ModelFileKey other = original;
    // A single flipped bit is enough: decryption under a nearly equal key yields unrelated bytes,
    // so the load has to throw.
    other.key[0] ^= 1;
    morvane::setModelFileKey(other);
    LogCapture log;
    Points back;
    EXPECT_THROW(morvane::loadModel(path, &back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), cv::Exception);
    // The original key must return before the last load and before other tests that use
    // encryption. EXPECT_THROW records a failure instead of leaving the test, so this line is
    // reached even if the load does not throw.
    morvane::setModelFileKey(original);
    EXPECT_FALSE(log.contains(hex(original.key.data(), 32)));
    EXPECT_FALSE(log.contains(hex(other.key.data(), 32)));
    morvane::loadModel(path, &back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(back, v);
}

// A directory opened as a file reports an enormous size and yields no bytes.
TEST_F(EncryptedModels, DirectoryNamedLikeAModelIsReadAsNothing) {
    const std::string dir = tmp.file("folder.ply");
    makeDirectoryWithParents(dir);
    Points v;
    // Both a quiet return and a cv::Exception are acceptable here. What is fixed is that no
    // vertices appear. Any other exception type leaves the test and fails it.
    try {
        morvane::loadModel(dir, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (const cv::Exception&) {
    }
    EXPECT_TRUE(v.empty());
    // A length_error or bad_alloc would mean that the reported size had been used to reserve
    // memory. Both derive from std::exception, so their handlers have to stand before the general
    // one.
    try {
        morvane::loadModelFromBinPLY(dir, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, true);
    } catch (const std::length_error& e) {
        ADD_FAILURE() << e.what();
    } catch (const std::bad_alloc& e) {
        ADD_FAILURE() << e.what();
    } catch (const std::exception&) {  // the codec's error for nothing to decrypt
    }
    EXPECT_TRUE(v.empty());
}

// What the stream says of its size decides no allocation: the bytes it holds do.
TEST(HostilePly, ASizeClaimAllocatesNothingBeyondTheBytes) {
    // In this style the child process runs the test binary again from its start instead of
    // continuing from a fork, which suits a process that may already have threads. The memory
    // limit below then binds only the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body is complete: one vertex of three 4-byte floats is 12 bytes. The load must therefore
    // succeed, and only the size reported by the stream is wrong.
    const std::string file = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
                             "property float y\nproperty float z\nend_header\n" +
                             std::string(12, '\0');
    EXPECT_EXIT(
        {
            ClaimingBuffer buffer(file);
            std::istream in(&buffer);
            Points v;
            testing_support::limitFurtherMappings(size_t(256) << 20);
            morvane::loadModelFromBinPLY(in, &v, nullptr, nullptr, nullptr, nullptr, nullptr);
            std::_Exit(v.size() == 1 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

// A one-triangle textured model "m.ply" with its texture "m.png" in `dir`; returns the model's path.
std::string writeTexturedTriangle(const TempDir& dir) {
    const Points v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Faces faces = {{0, 1, 2}};
    const Uv uv = {{{0, 0}, {1, 0}, {0, 1}}};
    const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::string path = dir.file("m.ply");
    // The model records the texture by name and the image is written beside it. The tests can
    // therefore replace m.png afterwards and the model still leads to it.
    morvane::saveModel(path, &v, nullptr, &faces, &uv, dir.file("m.png"), &image, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    return path;
}

// A texture of a few hundred bytes claiming 30000 x 30000 pixels is refused from its header.
TEST(HostilePly, ATextureClaimingAHugeSizeIsRefusedBeforeItIsDecoded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempDir dir;
    const std::string path = writeTexturedTriangle(dir);
    dir.write("m.png", testing_support::imageClaiming(".png", 30000, 30000));
    // Decoded to three bytes per pixel, the claimed image would need 30000 * 30000 * 3 = 2.7
    // billion bytes, about ten times the limit. The outcome of the limited run becomes the child's
    // exit code.
    EXPECT_EXIT(std::_Exit(testing_support::outcomeUnderLimit(
                    size_t(256) << 20,
                    [&] {
                        cv::Mat texture;
                        morvane::loadModel(path, nullptr, nullptr, nullptr, nullptr, &texture, nullptr, nullptr);
                    },
                    "claims 30000 x 30000 pixels, beyond the limit")),
                testing::ExitedWithCode(0), "");
}

// A texture name that is a FIFO reads as a missing texture instead of waiting for a writer.
TEST(HostilePly, ATextureThatIsAFifoReadsAsMissing) {
    const TempDir dir;
    const std::string path = writeTexturedTriangle(dir);
    // mkfifo fails on a name that already exists, so the real texture has to go first.
    ASSERT_EQ(std::remove(dir.file("m.png").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("m.png").c_str(), 0600), 0);
    Points read;
    cv::Mat texture;
    morvane::loadModel(path, &read, nullptr, nullptr, nullptr, &texture, nullptr, nullptr);
    // A missing texture does not spoil the rest of the load: the geometry still arrives.
    EXPECT_EQ(read.size(), 3u);
    EXPECT_TRUE(texture.empty());
}

TEST(HostilePly, EveryTruncationFailsCleanlyOrReadsFewerParts) {
    for (bool text : {false, true}) {
        const std::string bytes = binaryFixture(text);
        // Lengths are sampled from zero up, and the complete file is never included. Steps of 3
        // bytes drift against 4-byte fields (0, 3, 6, 9 leave remainders 0, 3, 2, 1), so cuts fall
        // at every offset within a field.
        for (size_t size = 0; size < bytes.size(); size += text ? 7 : 3) readAllWays(bytes.substr(0, size));
    }
    // A truncated binary body is an error, not a short mesh.
    const std::string bytes = binaryFixture(false);
    // One missing byte leaves just the last record short. The faces before it are complete, yet
    // none of them may reach the caller.
    std::istringstream in(bytes.substr(0, bytes.size() - 1));
    Faces f;
    EXPECT_CV_ERROR(morvane::loadModelFromBinPLY(in, nullptr, nullptr, &f, nullptr, nullptr, nullptr),
                    cv::Error::StsParseError);
    EXPECT_TRUE(f.empty());
}

TEST(HostilePly, CountsAndIndicesAreCheckedAgainstTheBody) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // This header stops before end_header so that the face cases can add their own element to it.
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
                               "property float y\nproperty float z\n";
    const std::string vertex(12, '\0');
    // Builds a face record as the header declares it: one count byte, then 4 bytes per index in
    // the machine's own order, which must be little endian to match the format line. {0, 0, 1}
    // gives 1 + 3 * 4 = 13 bytes.
    auto face = [](std::initializer_list<int> indices) {
        std::string out(1, char(indices.size()));
        for (int i : indices) out.append(reinterpret_cast<const char*>(&i), 4);
        return out;
    };
    // The huge vertex count would need 4000000000 * 12 = 48 billion bytes while the body holds 12.
    // With a single vertex, 0 is the only valid index, so 1 is the first one out of range. The
    // short texcoord list has two floats, where a triangle needs six.
    const Case cases[] = {
        {"huge vertex count", "ply\nelement vertex 4000000000\nproperty float x\nproperty float y\n"
                              "property float z\nend_header\n" +
                                  vertex},
        {"huge face count", header + "element face 4000000000\nproperty list uchar int vertex_indices\nend_header\n" +
                                vertex + face({0, 0, 0})},
        {"negative count", "ply\nelement vertex -5\nproperty float x\nend_header\n"},
        {"index past the vertices", header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                                        vertex + face({0, 0, 1})},
        {"negative index", header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + vertex +
                               face({0, -1, 0})},
        {"short texcoord list", header +
                                    "element face 1\nproperty list uchar int vertex_indices\n"
                                    "property list uchar float texcoord\nend_header\n" +
                                    vertex + face({0, 0, 0}) + std::string(1, '\2') + std::string(8, '\0')},
        {"ascii body", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                       "property float z\nend_header\n0 0 0\n"},
        {"big endian", "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n" +
                           std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        // The caller's vector starts with one entry and must still have one after the throw, and
        // the faces must stay empty.
        Points v = {{7, 7, 7}};
        Faces f;
        EXPECT_THROW(morvane::loadModelFromBinPLY(in, &v, nullptr, &f, nullptr, nullptr, nullptr), cv::Exception)
            << c.name;
        EXPECT_EQ(v.size(), 1u) << c.name;
        EXPECT_TRUE(f.empty()) << c.name;
        readAllWays(c.bytes);
    }
}

TEST(HostilePly, ContradictoryHeadersAndTextLines) {
    // Normals are declared without x, y and z. The 12 body bytes would satisfy the record, so the
    // error concerns the header and not a short body.
    std::istringstream normalsOnly("ply\nelement vertex 1\nproperty float nx\nproperty float ny\nproperty float nz\n"
                                   "end_header\n" +
                                   std::string(12, '\0'));
    Points n;
    EXPECT_CV_ERROR(morvane::loadModelFromBinPLY(normalsOnly, nullptr, &n, nullptr, nullptr, nullptr, nullptr),
                    cv::Error::StsAssert);
    std::istringstream uvOnly("ply\nelement face 1\nproperty list uchar float texcoord\nend_header\n");
    Uv uv;
    EXPECT_CV_ERROR(morvane::loadModelFromBinPLY(uvOnly, nullptr, nullptr, nullptr, &uv, nullptr, nullptr),
                    cv::Error::StsAssert);

    // The three vertex rows are already included, so a case supplies just its face line and the
    // valid indices are 0 to 2.
    const std::string textHeader = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                   "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                   "end_header\n0 0 0\n1 0 0\n0 1 0\n";
    struct Case {
        const char* name;
        std::string faceLine;
        bool ok;
    };
    // An empty line is accepted and still counts as the one declared face. The count 1e30 parses
    // as a number but fits no integer type, so it has to be refused before it is converted or used
    // as a size.
    const Case cases[] = {{"triangle", "3 0 1 2\n", true},       {"missing index", "3 0 1\n", false},
                          {"index out of range", "3 0 1 3\n", false}, {"huge count", "1e30 0\n", false},
                          {"negative count", "-3 0 1 2\n", false},   {"empty line", "\n", true}};
    for (const Case& c : cases) {
        std::istringstream in(textHeader + c.faceLine);
        Faces f;
        Points v;
        if (c.ok) {
            EXPECT_NO_THROW(morvane::loadModelFromTextPLY(in, "x.ply", &v, nullptr, &f, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr))
                << c.name;
            EXPECT_EQ(f.size(), 1u) << c.name;
        } else {
            EXPECT_THROW(morvane::loadModelFromTextPLY(in, "x.ply", &v, nullptr, &f, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr),
                         cv::Exception)
                << c.name;
            // The vertex rows come before the bad face line and are well formed, yet a failed read
            // hands none of them over.
            EXPECT_TRUE(v.empty()) << c.name;
        }
    }
    std::istringstream normalsText("ply\nformat ascii 1.0\nelement vertex 1\nproperty float nx\nproperty float ny\n"
                                   "property float nz\nend_header\n0 0 1\n");
    // The binary reader reports this same contradiction as a cv::Exception, while the text reader
    // raises a check failure that quotes its condition.
    EXPECT_CHECK_FAILURE(morvane::loadModelFromTextPLY(normalsText, "x.ply", nullptr, &n, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr),
                         "existVertices || !existVerticesNormals");
}

// Extra columns must not shift the ones that are wanted: the vertices carry four colour values
// after the position, and the face carries a flag after its indices.
TEST(TextPly, QuadsColoursAndPerFaceFlags) {
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                               "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                               "property uchar alpha\nelement face 1\nproperty list uchar int vertex_indices\n"
                               "property int flags\nend_header\n";
    std::string body;
    // Row i reads "i 0 0 1 2 3 4": x is i, y and z are 0, and the rest is red, green, blue and
    // alpha.
    for (int i = 0; i < 4; ++i) body += std::to_string(i) + " 0 0 1 2 3 4\n";
    // The leading 4 is the corner count and the closing 9 is the flag. If the 9 were taken for an
    // index, it would lie outside the four vertices.
    std::istringstream in(header + body + "4 0 1 2 3 9\n");
    Points v;
    Faces f;
    LogCapture log;
    morvane::loadModelFromTextPLY(in, "x.ply", &v, nullptr, &f, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A face with four corners is noted in the log but still loaded whole, not split or dropped.
    EXPECT_TRUE(log.contains("vertices count in face: 4"));
    EXPECT_EQ(f, (Faces{{0, 1, 2, 3}}));
    EXPECT_EQ(v[3], cv::Point3f(3, 0, 0));
}
