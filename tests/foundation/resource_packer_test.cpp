// The packer writes a folder in one process; the store reads it back in this one.
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"

#include "reference_tools.h"
#include "support/temp_dir.h"

#include <crypto++/cryptlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>

using korvilan::Resource;
using korvilan::ResourceEncryptor;
using korvilan::ResourceManagerFilesystem;
using korvilan::ResourcePolicyEncrypted;
using testing_support::TempDir;

#ifdef PLENMOR_PACK_PATH

namespace {

// Holds copies of what one run printed, so a later run that overwrites the two files does not
// change it.
struct PackRun {
    int status;
    std::string out, err;
};

class PackerTest : public ::testing::Test {
protected:
    // Runs the tool through the shell with its two output streams sent to files, then reads the
    // files back. The arguments are pasted in unquoted, so a name with backslashes has to go
    // through quoted() first.
    PackRun pack(const std::string& arguments) {
        const int status = testing_support::runCommand(std::string(PLENMOR_PACK_PATH) + " " + arguments + " > " +
                                                       tmp.file("out.txt") + " 2> " + tmp.file("err.txt"));
        return {status, TempDir::read(tmp.file("out.txt")), TempDir::read(tmp.file("err.txt"))};
    }
    // Inside single quotes the shell leaves backslashes alone. The text itself must not contain a
    // single quote.
    std::string quoted(const std::string& text) const { return "'" + text + "'"; }

    // A tree of mixed files; returns logical name -> bytes.
    std::map<std::string, std::string> makeSource() {
        std::vector<unsigned char> png, jpg;
        cv::Mat image(16, 24, CV_8UC3, cv::Scalar(30, 140, 220));
        cv::imencode(".png", image, png);
        cv::imencode(".jpg", image, jpg);
        // The set has content that is encrypted as it is (.png, .jpg, .pb), content that is
        // compressed first (.bin), an empty file and a name with a backslash. The round trip test
        // expects the tool to count exactly these 7.
        std::map<std::string, std::string> files = {
            {"haircuts/haircuts.json", "{\"haircuts\": [\"short\", \"long\"]}\n"},
            {"textures/skin.png", std::string(png.begin(), png.end())},
            {"textures/eye.jpg", std::string(jpg.begin(), jpg.end())},
            {"deep_learning/net.bin", testing_support::noiseBytes(300000, 11)},
            {"deep_learning/face_model.pb", testing_support::noiseBytes(5000, 12)},
            {"empty.bin", ""},
            {"hair\\style.json", "{\"back\": \"slash\"}"},
        };
        // On POSIX systems a backslash is an ordinary character in a file name, so the last entry
        // becomes a single file directly in src and not a file in a hair folder.
        for (const auto& [name, bytes] : files) tmp.write("src/" + name, bytes);
        return files;
    }

    TempDir tmp;
};

}  // namespace

TEST_F(PackerTest, RoundTripsAFolderOfMixedFiles) {
    const std::map<std::string, std::string> files = makeSource();
    const PackRun packed = pack("pack " + tmp.file("src") + " " + tmp.file("res"));
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_THAT(packed.out, testing::HasSubstr("packed 7 resources into " + tmp.file("res")));
    EXPECT_THAT(packed.out, testing::HasSubstr("packed deep_learning/net.bin -> res_"));

    // With no encryptor given, the policy must match what the tool uses when it gets no key file,
    // or none of the names below would be found.
    ResourceManagerFilesystem store(tmp.file("res"), new ResourcePolicyEncrypted(nullptr, true));
    for (const auto& [name, bytes] : files) {
        std::unique_ptr<Resource> resource = store.getResource(name);
        ASSERT_TRUE(resource->good()) << name;
        EXPECT_EQ(resource->extractData(), bytes) << name;
    }
    // Separators are normalised before the name is hashed, so a slash finds what was packed under
    // a backslash.
    EXPECT_EQ(store.getResource("hair/style.json")->extractData(), files.at("hair\\style.json"));
    EXPECT_EQ(store.getResource("deep_learning//net.bin")->extractData(), files.at("deep_learning/net.bin"));
    std::unique_ptr<Resource> png = store.getResource("textures/skin.png");
    EXPECT_EQ(korvilan::resourceToImage(*png, cv::IMREAD_UNCHANGED).size(), cv::Size(24, 16));

    const PackRun extracted = pack("extract " + tmp.file("res") + " " + quoted("\\textures\\\\eye.jpg") + " " +
                               tmp.file("eye.jpg"));
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(TempDir::read(tmp.file("eye.jpg")), files.at("textures/eye.jpg"));

    // Stored names are hashes and cannot be turned back into logical names, so list needs the
    // names from outside: here from the source tree, below from the command line.
    const PackRun listed = pack("list " + tmp.file("res") + " --names_from=" + tmp.file("src"));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, testing::HasSubstr("haircuts/haircuts.json\tres_"));
    // A missing resource is still listed with the stored name it would have, while the exit status
    // and the error stream report the gap.
    const PackRun missing = pack("list " + tmp.file("res") + " empty.bin not/there.json");
    EXPECT_NE(missing.status, 0);
    EXPECT_THAT(missing.out, testing::HasSubstr("not/there.json\tres_"));
    EXPECT_THAT(missing.err, testing::HasSubstr("1 of 2 resources missing"));
}

TEST_F(PackerTest, DamagedFoldersAndWrongKeysFailClearly) {
    makeSource();
    ASSERT_EQ(pack("pack " + tmp.file("src") + " " + tmp.file("res")).status, 0);
    ResourceManagerFilesystem store(tmp.file("res"), new ResourcePolicyEncrypted(nullptr, true));
    const std::string path = store.getResourcePath("deep_learning/net.bin");
    const std::string stored = TempDir::read(path);
    // Also used to write damaged bytes. The temporary stream closes at the end of the statement,
    // so the file is complete before the tool or the store opens it.
    const auto restore = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    const std::string extract = "extract " + tmp.file("res") + " deep_learning/net.bin " + tmp.file("net.out");

    // In CBC mode a flipped bit garbles its own block and one bit of the next. A third of the way
    // in, that leaves the padding at the end intact, so the damage is only noticed when the bytes
    // are unzipped, and the store reports a bad resource instead of throwing.
    std::string flipped = stored;
    flipped[stored.size() / 3] ^= 0x01;
    restore(flipped);
    PackRun run = pack(extract);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, testing::HasSubstr("plenmor_pack: "));
    EXPECT_FALSE(store.getResource("deep_learning/net.bin")->good());

    // Ciphertext is a multiple of 16 bytes long; without 7 of them it ends inside a block, which
    // decryption refuses outright.
    restore(stored.substr(0, stored.size() - 7));
    run = pack(extract);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, testing::HasSubstr("ciphertext length is not a multiple of block size"));
    EXPECT_THROW(store.getResource("deep_learning/net.bin"), CryptoPP::InvalidCiphertext);

    // The intact file goes back first, so the failures below come from the key files alone.
    restore(stored);
    std::string material(96, '\0');
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<char>(i * 7 + 1);
    tmp.write("other.key", material);
    run = pack(extract + " --key_file=" + tmp.file("other.key"));
    EXPECT_NE(run.status, 0);
    // Other key material gives another stored name, so the tool finds no file and never gets as
    // far as decrypting.
    EXPECT_THAT(run.err, testing::HasSubstr("no resource deep_learning/net.bin"));
    tmp.write("short.key", material.substr(0, 95));
    run = pack(extract + " --key_file=" + tmp.file("short.key"));
    EXPECT_THAT(run.err, testing::HasSubstr("must hold exactly 96 bytes"));
    // An error about a key file must not print the key's bytes.
    EXPECT_THAT(run.err + run.out, testing::Not(testing::HasSubstr(testing_support::hexOf(material.substr(0, 8)))));

    // The same command works again with the default key, which shows that none of the failed runs
    // changed the folder.
    run = pack(extract);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TempDir::read(tmp.file("net.out")), TempDir::read(tmp.file("src/deep_learning/net.bin")));
}

TEST_F(PackerTest, OtherKeyMaterialRoundTripsOnlyWithItself) {
    makeSource();
    std::string material(96, '\0');
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<char>(255 - i);
    tmp.write("other.key", material);
    const std::string key = " --key_file=" + tmp.file("other.key");
    ASSERT_EQ(pack("pack " + tmp.file("src") + " " + tmp.file("res") + key).status, 0);
    EXPECT_EQ(pack("extract " + tmp.file("res") + " haircuts/haircuts.json " + tmp.file("h.json") + key).status, 0);
    EXPECT_EQ(TempDir::read(tmp.file("h.json")), TempDir::read(tmp.file("src/haircuts/haircuts.json")));
    EXPECT_NE(pack("extract " + tmp.file("res") + " haircuts/haircuts.json " + tmp.file("h2.json")).status, 0);
}

TEST_F(PackerTest, RefusesBadRequests) {
    makeSource();
    // Together with the file whose name holds a backslash, this makes two sources that normalise
    // to one stored name. The later file would overwrite the earlier one, so the tool has to
    // refuse.
    tmp.write("src/hair/style.json", "a second file under the same logical name");
    PackRun run = pack("pack " + tmp.file("src") + " " + tmp.file("res"));
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, testing::HasSubstr("name the same resource"));

    // A target inside the source would make the tool's own output part of its input.
    run = pack("pack " + tmp.file("src") + " " + tmp.file("src/res"));
    EXPECT_THAT(run.err, testing::HasSubstr("must not lie inside the source folder"));
    run = pack("pack " + tmp.file("nothing") + " " + tmp.file("res2"));
    EXPECT_THAT(run.err, testing::HasSubstr("not a folder"));
    run = pack("extract " + tmp.file("res") + " ../escape " + tmp.file("x"));
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, testing::HasSubstr("leaves the store's root"));
    // An unknown command has its own status, 2; for the other refusals only a nonzero status or
    // the message is checked.
    EXPECT_EQ(pack("frobnicate").status, 2);
    EXPECT_NE(pack("pack " + tmp.file("src") + " " + tmp.file("p") + " --policy=rot13").status, 0);
}

TEST_F(PackerTest, PlainPolicyCopiesTheTree) {
    const std::map<std::string, std::string> files = makeSource();
    ASSERT_EQ(pack("pack --policy=plain " + tmp.file("src") + " " + tmp.file("res")).status, 0);
    // The plain policy keeps the path and the bytes, with no hashing, compression or encryption.
    EXPECT_EQ(TempDir::read(tmp.file("res/deep_learning/net.bin")), files.at("deep_learning/net.bin"));
}

#endif  // PLENMOR_PACK_PATH
