// The exported records: name arrays from texts and arrays, owned colours and resources, and
// moves in place of copies.
#include "plenmor_2/plenmor_2.h"

#include "foundation/last_error.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace {

using namespace plenmor_2;
using testing_support::LogCapture;
using Names = std::vector<std::string>;

// Checks the records a host fills or receives: how name lists are built, which strings and colours
// a record owns, and what a move leaves behind. The name-list tests go through a table of member
// pointers, so haircuts and blendshapes meet the same expectations, and this helper turns the
// resulting array and count into comparable strings. Refusals are observed from three sides: the
// record's earlier content, the last-error text and the captured log. Ownership is tested by
// changing the caller's buffers after a call and by looking at the source after a move.
Names names(char** array, uint32_t count) {
    EXPECT_NE(array, nullptr);
    return array == nullptr ? Names() : Names(array, array + count);
}

// Both lists of a request are filled the same way; every case runs on each.
struct NameList {
    const char* what;
    // The two add functions share one name per list, so the exact parameter types of these
    // pointers select the overload that the table's entries refer to.
    void (PlenmorParams::*fromText)(const char*, int);
    void (PlenmorParams::*fromArray)(const char* const*, int);
    char** PlenmorParams::*array;
    uint32_t PlenmorParams::*count;
};
const NameList kLists[] = {
    {"haircuts", &PlenmorParams::addHaircuts, &PlenmorParams::addHaircuts, &PlenmorParams::haircuts,
     &PlenmorParams::haircutsCount},
    {"blendshapes", &PlenmorParams::addBlendshapes, &PlenmorParams::addBlendshapes, &PlenmorParams::blendshapes,
     &PlenmorParams::blendshapesCount},
};

TEST(PlenmorParams, ConstructedEmptyWithTheSubtypeUnset) {
    // A const object without an initializer compiles only when the type initializes its own
    // members, so the values below come from the record and not from the test.
    const PlenmorParams params;
    // The unset subtype is pinned only as being neither of the two real ones, so a host that
    // forgets to choose can be told from one that chose.
    EXPECT_NE(params.pipelineSubtype, PIPELINE_SUBTYPE_HEAD);
    EXPECT_NE(params.pipelineSubtype, PIPELINE_SUBTYPE_BUST);
    EXPECT_EQ(params.meshFormat, MESH_FORMAT_PLY);
    EXPECT_FALSE(params.skipHaircutMeshes);
    // The casts bring pointers of different types into one initializer list.
    for (const void* p : {static_cast<const void*>(params.photoPath), static_cast<const void*>(params.photoPathW),
                          static_cast<const void*>(params.outputDir), static_cast<const void*>(params.parametersJson),
                          static_cast<const void*>(params.parametersFile), static_cast<const void*>(params.modelInfo),
                          static_cast<const void*>(params.modifications), static_cast<const void*>(params.reserved),
                          static_cast<const void*>(params.haircuts), static_cast<const void*>(params.blendshapes)}) {
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(params.haircutsCount, 0u);
    EXPECT_EQ(params.blendshapesCount, 0u);
}

TEST(PlenmorParams, NamesFromASemicolonSeparatedText) {
    // The length limits what is read: "a;bc;d" with length 3 is seen as "a;b" and gives a and b.
    // Empty pieces are dropped, so "a;b;;c;" gives three names and not five.
    const struct {
        const char* text;
        int length;
        Names expected;
    } cases[] = {
        {"a;b;;c;", 7, {"a", "b", "c"}},
        {"a;bc;d", 3, {"a", "b"}},
        {";a;", 3, {"a"}},
        {" a ;b ", 6, {" a ", "b "}},        // not trimmed
        {"a;b\0c;d", 7, {"a", "b"}},         // the text ends at its NUL
        {"brolt\\x;./y/;z//w", 17, {"brolt/x", "y", "z/w"}},  // canonical names
        {"abc", 0, {}},
    };
    for (const NameList& list : kLists) {
        for (const auto& c : cases) {
            PlenmorParams params;
            (params.*list.fromText)(c.text, c.length);
            // The helper also demands a non-null array, so even "abc" with length 0 must yield an
            // allocated array with a count of 0.
            EXPECT_EQ(names(params.*list.array, params.*list.count), c.expected) << list.what << " " << c.text;
        }
    }
}

TEST(PlenmorParams, NamesFromAnArrayAreCopied) {
    for (const NameList& list : kLists) {
        // A writable buffer, so that the caller's text can be changed after the call.
        char first[] = "brolt\\short";
        const char* given[] = {first, " spaced ", "zanth/long"};
        PlenmorParams params;
        (params.*list.fromArray)(given, 3);
        // Had the record kept the caller's pointer, the first name would now begin with X.
        first[0] = 'X';
        EXPECT_EQ(names(params.*list.array, params.*list.count), (Names{"brolt/short", " spaced ", "zanth/long"}))
            << list.what;

        // With a count of 0 both a null and a valid array are accepted and give an empty list. A
        // null array is refused only when the count claims entries.
        for (const char* const* empty : {static_cast<const char* const*>(nullptr), static_cast<const char* const*>(given)}) {
            PlenmorParams none;
            (none.*list.fromArray)(empty, 0);
            EXPECT_NE(none.*list.array, nullptr) << list.what;
            EXPECT_EQ(none.*list.count, 0u) << list.what;
        }
    }
}

TEST(PlenmorParams, ASecondListReplacesTheFirst) {
    for (const NameList& list : kLists) {
        PlenmorParams params;
        (params.*list.fromText)("a;b;c", 5);
        // Text, array and text again cover replacement in both directions, with the list shrinking
        // from three names to one and then growing to two.
        const char* second[] = {"d"};
        (params.*list.fromArray)(second, 1);
        EXPECT_EQ(names(params.*list.array, params.*list.count), Names{"d"}) << list.what;
        (params.*list.fromText)("e;f", 3);
        EXPECT_EQ(names(params.*list.array, params.*list.count), (Names{"e", "f"})) << list.what;
    }
}

TEST(PlenmorParams, RefusedListsLeaveTheEarlierNames) {
    const char* withNull[] = {"a", nullptr};
    // The first entry is good and the second climbs out of its folder, so a list that was stored
    // name by name would already have lost the earlier one when the check fails.
    const char* leaving[] = {"a", "brolt/../../x"};
    const struct {
        const char* what;
        // Two of the lambdas capture the arrays above by reference, which a plain function pointer
        // could not hold.
        std::function<void(PlenmorParams&, const NameList&)> call;
        // A fragment of the expected log line. For the negative count the array is null as well,
        // so the case also fixes that the count is checked first.
        const char* line;
    } cases[] = {
        {"null text", [](PlenmorParams& p, const NameList& l) { (p.*l.fromText)(nullptr, 3); },
         "list must not be null"},
        {"negative length", [](PlenmorParams& p, const NameList& l) { (p.*l.fromText)("a;b", -1); },
         "length must not be negative"},
        {"name leaving its folder", [](PlenmorParams& p, const NameList& l) { (p.*l.fromText)("b;../x", 6); },
         "Check failed: "},
        {"null array", [](PlenmorParams& p, const NameList& l) { (p.*l.fromArray)(nullptr, 2); },
         "names must not be null"},
        {"null entry", [&](PlenmorParams& p, const NameList& l) { (p.*l.fromArray)(withNull, 2); },
         "names must not hold a null entry"},
        {"negative count", [](PlenmorParams& p, const NameList& l) { (p.*l.fromArray)(nullptr, -2); },
         "count must not be negative"},
        {"array name leaving its folder", [&](PlenmorParams& p, const NameList& l) { (p.*l.fromArray)(leaving, 2); },
         "Check failed: "},
    };
    for (const NameList& list : kLists) {
        for (const auto& c : cases) {
            // A new record holding one name gives the refused call something to lose.
            PlenmorParams params;
            (params.*list.fromText)("kept", 4);
            // Emptied so that the text found afterwards can only come from the refused call.
            setLibraryError("");
            LogCapture log;
            c.call(params, list);
            EXPECT_EQ(names(params.*list.array, params.*list.count), Names{"kept"}) << list.what << " " << c.what;
            // rfind with position 0 returns 0 only when the text starts with the prefix, so the
            // code at its end is left open.
            EXPECT_EQ(getLibraryError().rfind("Error occurred in native library. Error code: ", 0), 0u) << c.what;
            EXPECT_TRUE(log.contains(c.line, google::GLOG_ERROR)) << c.what << "\n" << log.text();
        }
    }
}

TEST(AddToArray, BuildsAnOwnedCopyAndRefusesBadArguments) {
    const char* given[] = {"a\\b", "c"};
    // The count is an output: 99 must be overwritten with 2.
    unsigned count = 99;
    char** array = addToArray(count, given, 2);
    EXPECT_EQ(names(array, count), (Names{"a\\b", "c"}));  // copied as they are
    // The strings are new allocations too, not just the array of pointers, which is why the caller
    // releases the entries first and the array after them, both with delete[].
    EXPECT_NE(array[0], given[0]);
    for (unsigned i = 0; i < count; ++i) delete[] array[i];
    delete[] array;

    std::vector<std::string> values{"x", ""};
    // The vector overload keeps the empty string as an entry, whereas the semicolon text of a
    // request drops empty names.
    array = addToArray(count, values);
    EXPECT_EQ(names(array, count), (Names{"x", ""}));
    for (unsigned i = 0; i < count; ++i) delete[] array[i];
    delete[] array;

    // A marker value: both refusals must return null without touching the count.
    count = 7;
    LogCapture log;
    EXPECT_EQ(addToArray(count, nullptr, 1), nullptr);
    EXPECT_EQ(addToArray(count, given, -1), nullptr);
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(log.contains("Logic error in addToArray: n", google::GLOG_ERROR)) << log.text();
}

TEST(AvatarModifications, ColoursAreOwnedAndReplaced) {
    AvatarModifications mods;
    EXPECT_TRUE(mods.allowModifyNeck);
    EXPECT_FALSE(mods.curvedBottom || mods.addGlare || mods.addEyelidShadow || mods.parametricEyesTexture);
    EXPECT_EQ(mods.getHairColor(), nullptr);
    EXPECT_EQ(mods.getEyeIrisColor(), nullptr);
    EXPECT_EQ(mods.getEyeScleraColor(), nullptr);

    mods.setHairColor(1, 2, 3);
    mods.setHairColor(10, 20, 30);  // the first colour is released (the leak check sees it)
    mods.setEyeIrisColor(4, 5, 6);
    // The colour is passed as the address of the record's own pointer, because the call replaces
    // what that pointer refers to.
    mods.setColor(&mods.eyeScleraColor, 7, 8, 9);
    const PlenmorColorRgb* hair = mods.getHairColor();
    // Stops the test here if no colour was stored, since the next line reads through the pointer.
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ((std::vector<int>{hair->red, hair->green, hair->blue}), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(mods.getEyeIrisColor()->blue, 6);
    EXPECT_EQ(mods.getEyeScleraColor()->red, 7);

    // A slot outside the record would make it release memory it does not own.
    PlenmorColorRgb* foreign = nullptr;
    LogCapture log;
    mods.setColor(&foreign, 1, 1, 1);
    EXPECT_EQ(foreign, nullptr);
    EXPECT_TRUE(log.contains("slot must be one of the record's colours", google::GLOG_ERROR));
}

TEST(InterfaceRecords, OwningRecordsMoveButDoNotCopy) {
    // Copying would leave two records releasing the same memory, so a copy has to fail at compile
    // time.
    static_assert(!std::is_copy_constructible_v<PlenmorParams> && !std::is_copy_assignable_v<PlenmorParams>);
    static_assert(!std::is_copy_constructible_v<AvatarModifications> && !std::is_copy_assignable_v<AvatarModifications>);
    static_assert(!std::is_copy_constructible_v<PlenmorModelInfoEntry> &&
                  !std::is_copy_assignable_v<PlenmorModelInfoEntry>);
    static_assert(!std::is_copy_constructible_v<PlenmorResource> && !std::is_copy_assignable_v<PlenmorResource>);
    static_assert(!std::is_copy_constructible_v<PlenmorResourcesList> &&
                  !std::is_copy_assignable_v<PlenmorResourcesList>);
    // With moves that cannot throw, a container can grow without a failure leaving its records
    // split between old and new storage.
    static_assert(std::is_nothrow_move_constructible_v<PlenmorParams> &&
                  std::is_nothrow_move_assignable_v<PlenmorParams>);
    static_assert(std::is_nothrow_move_constructible_v<PlenmorResourcesList> &&
                  std::is_nothrow_move_assignable_v<PlenmorResourcesList>);

    PlenmorParams params;
    // A string literal can stand here because the record only carries this pointer along and must
    // not release it.
    params.photoPath = "photo.jpg";
    params.addHaircuts("a;b", 3);
    PlenmorParams moved(std::move(params));
    // Reading the moved-from record is intended. Its array must be null and its count 0, or both
    // destructors would release the same names.
    EXPECT_EQ(params.haircuts, nullptr);
    EXPECT_EQ(params.haircutsCount, 0u);
    EXPECT_EQ(names(moved.haircuts, moved.haircutsCount), (Names{"a", "b"}));
    EXPECT_STREQ(moved.photoPath, "photo.jpg");
    PlenmorParams target;
    target.addBlendshapes("old", 3);  // released by the assignment
    target = std::move(moved);
    // The assignment takes the source's empty blendshapes too; it replaces the target's lists and
    // does not merge them.
    EXPECT_EQ(target.blendshapes, nullptr);
    EXPECT_EQ(names(target.haircuts, target.haircutsCount), (Names{"a", "b"}));

    PlenmorModelInfoEntry entry;
    // The entry takes ownership of what is allocated with new here, so the test has no matching
    // delete.
    entry.race = new PlenmorRaceInfo{3, 0.1f, 0.2f, 0.7f};
    entry.hairColor = new PlenmorColorRgb{1, 2, 3};
    PlenmorModelInfoEntry entryTarget;
    entryTarget.skinColor = new PlenmorColorRgb{4, 5, 6};
    entryTarget = std::move(entry);
    // The pointers are handed over: the source ends null, and the target's earlier skin colour
    // gives way to the source's null.
    EXPECT_EQ(entry.race, nullptr);
    EXPECT_EQ(entry.hairColor, nullptr);
    EXPECT_EQ(entryTarget.race->raceCode, 3);
    EXPECT_EQ(entryTarget.skinColor, nullptr);

    AvatarModifications mods;
    mods.setHairColor(1, 2, 3);
    AvatarModifications modsMoved(std::move(mods));
    EXPECT_EQ(mods.getHairColor(), nullptr);
    EXPECT_EQ(modsMoved.getHairColor()->blue, 3);
}

TEST(PlenmorResource, CopiesItsTextsAndMovesThem) {
    const PlenmorResource none;
    EXPECT_EQ(none.name, nullptr);
    EXPECT_EQ(none.path, nullptr);

    std::string name = "brolt\\a";
    PlenmorResource resource(name.c_str(), "a.ply");
    name[0] = 'X';
    // The text is copied with its backslash, unlike the names of a request, where it becomes a
    // slash.
    EXPECT_STREQ(resource.name, "brolt\\a");
    EXPECT_STREQ(resource.path, "a.ply");
    // Either text may be null without affecting the other.
    const PlenmorResource halfNull(nullptr, "p");
    EXPECT_EQ(halfNull.name, nullptr);
    EXPECT_STREQ(halfNull.path, "p");

    PlenmorResource moved(std::move(resource));
    EXPECT_EQ(resource.name, nullptr);
    EXPECT_EQ(resource.path, nullptr);
    EXPECT_STREQ(moved.name, "brolt\\a");

    // Going through a reference keeps compilers from warning about the self-move. An assignment
    // that released its own texts before taking the source's would lose them here.
    PlenmorResource& self = moved;
    moved = std::move(self);
    EXPECT_STREQ(moved.name, "brolt\\a");
    EXPECT_STREQ(moved.path, "a.ply");

    PlenmorResource target("old", "old");  // released by the assignment
    target = std::move(moved);
    EXPECT_STREQ(target.path, "a.ply");
    EXPECT_EQ(moved.path, nullptr);
}

TEST(PlenmorResourcesList, SizedEmptyAndMoved) {
    // A size of 0 allocates nothing and leaves items null, while an empty name list still has an
    // array.
    const PlenmorResourcesList empty(0);
    EXPECT_EQ(empty.items, nullptr);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(PlenmorResourcesList().empty());

    PlenmorResourcesList list(3);
    ASSERT_NE(list.items, nullptr);
    EXPECT_EQ(list.count, 3u);
    EXPECT_FALSE(list.empty());
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(list.items[i].name, nullptr);
        EXPECT_EQ(list.items[i].path, nullptr);
    }
    // Moves a temporary into the middle slot, so that the list's move below has an item to carry
    // along.
    list.items[1] = PlenmorResource("b", "b.png");

    PlenmorResourcesList moved(std::move(list));
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_STREQ(moved.items[1].path, "b.png");
    PlenmorResourcesList target(2);
    target = std::move(moved);
    // The two items of the target are replaced by the three of the source, with the count
    // following the array.
    EXPECT_EQ(target.count, 3u);
    EXPECT_TRUE(moved.empty());
}

TEST(InterfaceRecords, FreshRecordsHoldNothing) {
    const PlenmorModelInfo info;
    // Joined by "or", so a single switch that starts out set fails the check.
    EXPECT_FALSE(info.gender || info.race || info.eyeScleraColor || info.eyeIrisColor || info.skinColor || info.age ||
                 info.reservedSwitch);
    const PlenmorModelInfoEntry entry;
    EXPECT_EQ(entry.age, 0);
    EXPECT_EQ(entry.gender, 0);
    EXPECT_EQ(entry.ageConfidence, 0.0f);
    EXPECT_EQ(entry.genderConfidence, 0.0f);
    for (const void* p : {static_cast<const void*>(entry.race), static_cast<const void*>(entry.hairColor),
                          static_cast<const void*>(entry.skinColor), static_cast<const void*>(entry.eyeIrisColor),
                          static_cast<const void*>(entry.eyeScleraColor)}) {
        EXPECT_EQ(p, nullptr);
    }
    // The enums are fields of exported records, so their size decides where the following fields
    // lie for a host built separately.
    static_assert(sizeof(PlenmorPipelineSubtype) == 4 && sizeof(PlenmorMeshFormat) == 4);
}

}  // namespace
