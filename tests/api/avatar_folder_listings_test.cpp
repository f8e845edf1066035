// What an avatar folder holds: its list files and the additional textures among its images.
#include "api/avatar_folder_listings.h"
#include "api/plenmor_vars.h"
#include "plenmor_2/listings.h"
#include "support/log_capture.h"
#include "support/read_only_file.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using plenmor_2::PlenmorResourcesList;
using testing_support::LogCapture;
using testing_support::TempDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry, a null text read as "(null)".
Entries entries(const PlenmorResourcesList& list) {
    // The rule a host can rely on: items is null exactly when count is 0. Every list read through
    // this helper is checked for it.
    EXPECT_EQ(list.items == nullptr, list.count == 0);
    Entries read;
    for (uint32_t i = 0; i < list.count; ++i) {
        // Building a std::string from a null pointer is undefined, so a null is turned into a
        // visible text that fails the comparison instead.
        read.emplace_back(list.items[i].name ? list.items[i].name : "(null)",
                          list.items[i].path ? list.items[i].path : "(null)");
    }
    return read;
}

TEST(AvatarListFiles, MembersWithTextValuesAreListedInNameOrder) {
    // The brackets are balanced, so depth is the only thing wrong with this text. JsonCpp throws
    // when its nesting limit is passed, and the caller must still get an empty list.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    struct Case {
        const char* what;
        std::string content;
        Entries listed;
        // Null means that the case makes no demand on the log.
        const char* logged;  // followed by the file's path
    };
    const Case cases[] = {
        {"in name order", R"({"b": "b_file", "a": "a_file"})", {{"a", "a_file"}, {"b", "b_file"}}, nullptr},
        {"paths as stored", "// comment\n{\"brolt/x\": \"haircuts/../x.ply\"}", {{"brolt/x", "haircuts/../x.ply"}},
         nullptr},
        // Only filled entries are counted: a host reads all of them.
        {"other kinds left out", R"({"a": "a_text", "b": 2, "c": "c_text", "d": null, "e": {}})",
         {{"a", "a_text"}, {"c", "c_text"}}, nullptr},
        {"no text member", R"({"a": 1})", {}, nullptr},
        {"empty object", "{}", {}, "Empty json: "},
        {"null", "null\n", {}, "Empty json: "},
        {"empty array", "[]", {}, "Empty json: "},
        {"no characters", "", {}, "Unable to parse file: "},
        {"cut short", R"({"a": "x", "b)", {}, "Unable to parse file: "},
        {"nested past the parser's limit", deep, {}, "Unable to parse file: "},
        {"array", R"(["a", "b"])", {}, "No json object: "},
        {"text", R"("a")", {}, "No json object: "},
        {"number", "5", {}, "No json object: "},
    };
    const TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same path, so the listing has to follow the file's present
        // content. A result remembered by path would fail from the second case on.
        const std::string path = tmp.write("haircuts.json", c.content);
        LogCapture log;
        EXPECT_EQ(entries(plenmor_2::getAvatarHaircutsList(tmp.path().c_str())), c.listed);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged + path)) << log.text();
        }
    }
    // At this point haircuts.json still holds the last case's number, so the entry can only have
    // come from blendshapes.json.
    tmp.write("blendshapes.json", R"({"brolt/mobile_51": "blendshapes/brolt/mobile_51"})");
    EXPECT_EQ(entries(plenmor_2::getAvatarBlendshapesList(tmp.path().c_str())),
              (Entries{{"brolt/mobile_51", "blendshapes/brolt/mobile_51"}}));
}

TEST(AvatarListFiles, FilesThatCannotBeReadGiveEmptyLists) {
    const TempDir tmp;
    {
        LogCapture log;
        EXPECT_TRUE(plenmor_2::getAvatarHaircutsList(tmp.path().c_str()).empty());
        EXPECT_TRUE(log.contains("File does not exist: " + tmp.file("haircuts.json"))) << log.text();
        EXPECT_TRUE(plenmor_2::getAvatarBlendshapesList(nullptr).empty());
        EXPECT_TRUE(plenmor_2::getAvatarHaircutsList("").empty());  // not "/haircuts.json"
        EXPECT_TRUE(getAvatarResourcesList(nullptr).empty());
        // One line for each of the four calls: the folder without a list, the two null folders and
        // the empty one.
        EXPECT_EQ(log.count("File does not exist: "), 4u);
        EXPECT_FALSE(log.contains("File does not exist: /haircuts.json"));
    }
    // A folder, and a FIFO (opening it would wait for a writer).
    ASSERT_EQ(mkdir(tmp.file("haircuts.json").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(tmp.file("blendshapes.json").c_str(), 0644), 0);
    LogCapture log;
    EXPECT_TRUE(plenmor_2::getAvatarHaircutsList(tmp.path().c_str()).empty());
    EXPECT_TRUE(plenmor_2::getAvatarBlendshapesList(tmp.path().c_str()).empty());
    EXPECT_TRUE(log.contains("Unable to open file: " + tmp.file("haircuts.json"))) << log.text();
    EXPECT_TRUE(log.contains("Unable to open file: " + tmp.file("blendshapes.json")));
}

// A list that may not be written is still read.
TEST(AvatarListFiles, AReadOnlyListIsRead) {
    const TempDir tmp;
    const std::string path = tmp.write("haircuts.json", R"({"brolt/a": "haircuts/a.ply"})");
    // Opening the list for reading and writing would fail here. Being declared after the temporary
    // folder, the guard is destroyed before the folder is.
    const testing_support::ScopedReadOnlyFile readOnly(path);

    EXPECT_EQ(entries(plenmor_2::getAvatarHaircutsList(tmp.path().c_str())), (Entries{{"brolt/a", "haircuts/a.ply"}}));
}

// Holds two separate folders: one offers texture names for each subtype, the other is the avatar
// folder whose images are matched against them.
class AdditionalTextures : public ::testing::Test {
protected:
    // The head offers `head`, the bust `bust`, split over the two groups.
    void offer(const std::string& head, const std::string& bust) {
        // The arguments are the inside of a JSON array, quotes included: R"("a", "c")" becomes
        // ["a", "c"], and an empty argument becomes an empty array.
        folder.put("resources_all_head_mobile.json", R"({"additional_textures": {"brolt": [)" + head + "]}}");
        folder.put("resources_all_bust_mobile.json",
                   R"({"additional_textures": {"zanth": [)" + bust + R"(], "brolt": []}})");
        // The files change while the folder's path stays the same. Raising the generation marks
        // what was read from them earlier as out of date.
        ++plenmor::PlenmorVars::instance().resourceFolderGeneration;
    }
    Entries listed(plenmor_2::PlenmorPipelineSubtype subtype) {
        return entries(plenmor_2::getAvatarAdditionalTextures(avatar.path().c_str(), subtype));
    }

    testing_support::TempResourceFolder folder;
    TempDir avatar;
};

TEST_F(AdditionalTextures, ImagesNamedAfterTheSubtypesTexturesAreListed) {
    for (const char* name : {"a.PNG", "a.jpg", "b.png", "notes.txt", ".hidden.png", "png", "c.jpeg", "B.Jpg"}) {
        avatar.write(name, "x");
    }
    // The name "c" is offered below but must stay unlisted: this entry is a folder, and "c.jpeg"
    // does not have an accepted suffix.
    avatar.write("c.png/inner.png", "x");  // a folder named like an image
    struct Case {
        const char* head;
        const char* bust;
        Entries headListed;
        Entries bustListed;
    };
    // Names match with their case: an offered "A" does not find "a.PNG". One offered "a" gives one
    // entry although two files have that base name, and three offered give two, both with the path
    // of "a.PNG". Results come in byte order, so "B", "b", "a" is listed as B, a, b.
    const Case cases[] = {
        // The upper-case suffix comes first in byte order and keeps its base name.
        {R"("a", "c")", R"("A", "b")", {{"a", "a.PNG"}}, {{"b", "b.png"}}},
        {R"("hidden", "png", "notes", ".hidden", "c")", R"("B", "b", "a")", {},
         {{"B", "B.Jpg"}, {"a", "a.PNG"}, {"b", "b.png"}}},
        // Two of one name offered, two files of that base name: taken twice.
        {R"("a", "a", "a")", "", {{"a", "a.PNG"}, {"a", "a.PNG"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        offer(c.head, c.bust);
        EXPECT_EQ(listed(plenmor_2::PIPELINE_SUBTYPE_HEAD), c.headListed);
        EXPECT_EQ(listed(plenmor_2::PIPELINE_SUBTYPE_BUST), c.bustListed);
    }
    // A value outside the enumeration gets an empty list, although both known subtypes have
    // textures on offer.
    EXPECT_TRUE(listed(static_cast<plenmor_2::PlenmorPipelineSubtype>(7)).empty());
}

TEST_F(AdditionalTextures, FoldersWithoutImagesGiveEmptyLists) {
    // Both subtypes offer "a", so an empty result has to come from the avatar folder's content.
    offer(R"("a")", R"("a")");
    // Neither a subfolder nor a dot file counts as content, so the folder is reported as empty
    // although it holds both.
    avatar.write("sub/a.png", "x");
    avatar.write(".a.png", "x");
    {
        LogCapture log;
        EXPECT_TRUE(listed(plenmor_2::PIPELINE_SUBTYPE_HEAD).empty());
        EXPECT_TRUE(log.contains("Empty directory: " + avatar.path())) << log.text();
    }
    // One visible file that is not an image moves the answer to the second message; the list stays
    // empty.
    avatar.write("notes.txt", "x");
    {
        LogCapture log;
        EXPECT_TRUE(listed(plenmor_2::PIPELINE_SUBTYPE_HEAD).empty());
        EXPECT_TRUE(log.contains("No texture files found: " + avatar.path())) << log.text();
    }
    // A folder that cannot be listed fails a check inside: answered, not thrown.
    LogCapture log;
    EXPECT_TRUE(plenmor_2::getAvatarAdditionalTextures(avatar.file("missing").c_str(), plenmor_2::PIPELINE_SUBTYPE_HEAD)
                    .empty());
    // The failed check must leave an ERROR line naming the folder, because the caller sees only an
    // empty list.
    EXPECT_TRUE(log.contains(avatar.file("missing"), google::GLOG_ERROR)) << log.text();
    EXPECT_TRUE(plenmor_2::getAvatarAdditionalTextures(nullptr, plenmor_2::PIPELINE_SUBTYPE_HEAD).empty());
}

}  // namespace
