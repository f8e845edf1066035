// The exported records: owned name arrays, colours and resource texts.
#include "api/name_arrays.h"
#include "foundation/shared_lib_utils.h"
#include "foundation/safe_path.h"
#include "foundation/string_utils.h"
#include "plenmor_2/plenmor_2.h"

#include <cstring>
#include <utility>

using namespace plenmor_2;

namespace {

// Replaces `names` and `count` by the canonical forms of `given`; on any failure they stay.
void replaceNames(char**& names, uint32_t& count, const std::vector<std::string>& given) {
    std::vector<std::string> canonical;
    canonical.reserve(given.size());
    for (const std::string& name : given) canonical.push_back(korvilan::normalizeResourceName(name));
    unsigned newCount = 0;
    char** fresh = plenmor::copyNames(newCount, canonical);
    plenmor::releaseNames(names, count);
    names = fresh;
    count = newCount;
}

void replaceNamesFromText(const char* entryPoint, char**& names, uint32_t& count, const char* list, int length) {
    PlenmorErrorGuard(entryPoint, [&] {
        requireArgument(list != nullptr, "list");
        requireArgument(length >= 0, "length", "must not be negative");
        const std::string text(list, strnlen(list, static_cast<size_t>(length)));
        replaceNames(names, count, korvilan::splitString(text, ";"));
        return 0;
    });
}

void replaceNamesFromArray(const char* entryPoint, char**& names, uint32_t& count, const char* const* given,
                           int givenCount) {
    PlenmorErrorGuard(entryPoint, [&] {
        replaceNames(names, count, plenmor::readNames(given, givenCount));
        return 0;
    });
}

// Copy of a C string as an array allocation; null for null.
char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

template <typename T>
T* take(T*& pointer) noexcept {
    return std::exchange(pointer, nullptr);
}

// What each record owns, released as its destructor does (the pointers are left dangling).
void releaseOwned(AvatarModifications& r) noexcept {
    delete r.eyeIrisColor;
    delete r.eyeScleraColor;
    delete r.hairColor;
}

void releaseOwned(PlenmorParams& r) noexcept {
    plenmor::releaseNames(r.haircuts, r.haircutsCount);
    plenmor::releaseNames(r.blendshapes, r.blendshapesCount);
}

void releaseOwned(PlenmorModelInfoEntry& r) noexcept {
    delete r.hairColor;
    delete r.skinColor;
    delete r.eyeIrisColor;
    delete r.eyeScleraColor;
    delete r.race;
}

// The moves: every member of `from` goes to `to`, whose owned members must hold nothing;
// `from` keeps its plain values and borrowed pointers but owns nothing afterwards.
void takeFrom(AvatarModifications& to, AvatarModifications& from) noexcept {
    to.curvedBottom = from.curvedBottom;
    to.addGlare = from.addGlare;
    to.addEyelidShadow = from.addEyelidShadow;
    to.parametricEyesTexture = from.parametricEyesTexture;
    to.allowModifyNeck = from.allowModifyNeck;
    to.eyeIrisColor = take(from.eyeIrisColor);
    to.eyeScleraColor = take(from.eyeScleraColor);
    to.hairColor = take(from.hairColor);
}

void takeFrom(PlenmorParams& to, PlenmorParams& from) noexcept {
    to.pipelineSubtype = from.pipelineSubtype;
    to.photoPath = from.photoPath;
    to.photoPathW = from.photoPathW;
    to.outputDir = from.outputDir;
    to.parametersJson = from.parametersJson;
    to.parametersFile = from.parametersFile;
    to.meshFormat = from.meshFormat;
    to.skipHaircutMeshes = from.skipHaircutMeshes;
    to.modelInfo = from.modelInfo;
    to.modifications = from.modifications;
    to.reserved = from.reserved;
    to.haircuts = take(from.haircuts);
    to.haircutsCount = std::exchange(from.haircutsCount, 0);
    to.blendshapes = take(from.blendshapes);
    to.blendshapesCount = std::exchange(from.blendshapesCount, 0);
}

void takeFrom(PlenmorModelInfoEntry& to, PlenmorModelInfoEntry& from) noexcept {
    to.age = from.age;
    to.ageConfidence = from.ageConfidence;
    to.gender = from.gender;
    to.genderConfidence = from.genderConfidence;
    to.race = take(from.race);
    to.hairColor = take(from.hairColor);
    to.skinColor = take(from.skinColor);
    to.eyeIrisColor = take(from.eyeIrisColor);
    to.eyeScleraColor = take(from.eyeScleraColor);
}

// Move assignment of the three records above; onto itself it does nothing.
template <typename Record>
Record& moveAssign(Record& to, Record& from) noexcept {
    if (&to != &from) {
        releaseOwned(to);
        takeFrom(to, from);
    }
    return to;
}

}  // namespace

char** addToArray(unsigned& count, const char* const* values, int n) {
    char** array = nullptr;
    PlenmorErrorGuard("addToArray", [&] {
        array = plenmor::copyNames(count, plenmor::readNames(values, n));
        return 0;
    });
    return array;
}

char** addToArray(unsigned& count, std::vector<std::string>& values) {
    char** array = nullptr;
    PlenmorErrorGuard("addToArray", [&] {
        array = plenmor::copyNames(count, values);
        return 0;
    });
    return array;
}

namespace plenmor_2 {

PlenmorModelInfo::PlenmorModelInfo()
    : gender(false), race(false), eyeScleraColor(false), eyeIrisColor(false), skinColor(false), age(false),
      reservedSwitch(false) {}

AvatarModifications::AvatarModifications()
    : curvedBottom(false), addGlare(false), addEyelidShadow(false), parametricEyesTexture(false),
      allowModifyNeck(true), eyeIrisColor(nullptr), eyeScleraColor(nullptr), hairColor(nullptr) {}

AvatarModifications::~AvatarModifications() { releaseOwned(*this); }

AvatarModifications::AvatarModifications(AvatarModifications&& other) noexcept : AvatarModifications() {
    takeFrom(*this, other);
}

AvatarModifications& AvatarModifications::operator=(AvatarModifications&& other) noexcept { return moveAssign(*this, other); }

PlenmorColorRgb* AvatarModifications::getEyeIrisColor() { return eyeIrisColor; }
PlenmorColorRgb* AvatarModifications::getEyeScleraColor() { return eyeScleraColor; }
PlenmorColorRgb* AvatarModifications::getHairColor() { return hairColor; }

void AvatarModifications::setEyeIrisColor(unsigned char red, unsigned char green, unsigned char blue) {
    setColor(&eyeIrisColor, red, green, blue);
}

void AvatarModifications::setEyeScleraColor(unsigned char red, unsigned char green, unsigned char blue) {
    setColor(&eyeScleraColor, red, green, blue);
}

void AvatarModifications::setHairColor(unsigned char red, unsigned char green, unsigned char blue) {
    setColor(&hairColor, red, green, blue);
}

void AvatarModifications::setColor(PlenmorColorRgb** slot, unsigned char red, unsigned char green,
                                   unsigned char blue) {
    PlenmorErrorGuard("AvatarModifications::setColor", [&] {
        // Any other address would have the record release memory it does not own.
        requireArgument(slot == &eyeIrisColor || slot == &eyeScleraColor || slot == &hairColor, "slot",
                        "must be one of the record's colours");
        PlenmorColorRgb* color = new PlenmorColorRgb{red, green, blue};
        delete *slot;
        *slot = color;
        return 0;
    });
}

PlenmorParams::PlenmorParams()
    : pipelineSubtype(static_cast<PlenmorPipelineSubtype>(-1)), photoPath(nullptr), photoPathW(nullptr),
      outputDir(nullptr), parametersJson(nullptr), parametersFile(nullptr), meshFormat(MESH_FORMAT_PLY),
      skipHaircutMeshes(false), modelInfo(nullptr), modifications(nullptr), reserved(nullptr), haircuts(nullptr),
      haircutsCount(0), blendshapes(nullptr), blendshapesCount(0) {}

PlenmorParams::~PlenmorParams() { releaseOwned(*this); }

PlenmorParams::PlenmorParams(PlenmorParams&& other) noexcept : PlenmorParams() { takeFrom(*this, other); }

PlenmorParams& PlenmorParams::operator=(PlenmorParams&& other) noexcept { return moveAssign(*this, other); }

void PlenmorParams::addHaircuts(const char* list, int length) {
    replaceNamesFromText("PlenmorParams::addHaircuts", haircuts, haircutsCount, list, length);
}

void PlenmorParams::addBlendshapes(const char* list, int length) {
    replaceNamesFromText("PlenmorParams::addBlendshapes", blendshapes, blendshapesCount, list, length);
}

void PlenmorParams::addHaircuts(const char* const* names, int count) {
    replaceNamesFromArray("PlenmorParams::addHaircuts", haircuts, haircutsCount, names, count);
}

void PlenmorParams::addBlendshapes(const char* const* names, int count) {
    replaceNamesFromArray("PlenmorParams::addBlendshapes", blendshapes, blendshapesCount, names, count);
}

PlenmorModelInfoEntry::PlenmorModelInfoEntry()
    : age(0), ageConfidence(0.0f), gender(0), genderConfidence(0.0f), race(nullptr), hairColor(nullptr),
      skinColor(nullptr), eyeIrisColor(nullptr), eyeScleraColor(nullptr) {}

PlenmorModelInfoEntry::~PlenmorModelInfoEntry() { releaseOwned(*this); }

PlenmorModelInfoEntry::PlenmorModelInfoEntry(PlenmorModelInfoEntry&& other) noexcept : PlenmorModelInfoEntry() {
    takeFrom(*this, other);
}

PlenmorModelInfoEntry& PlenmorModelInfoEntry::operator=(PlenmorModelInfoEntry&& other) noexcept { return moveAssign(*this, other); }

PlenmorResource::PlenmorResource() : name(nullptr), path(nullptr) {}

PlenmorResource::PlenmorResource(const char* name_, const char* path_) : name(nullptr), path(nullptr) {
    PlenmorErrorGuard("PlenmorResource::PlenmorResource", [&] {
        std::unique_ptr<char[]> nameCopy(copyText(name_));
        path = copyText(path_);
        name = nameCopy.release();
        return 0;
    });
}

PlenmorResource::~PlenmorResource() {
    delete[] name;
    delete[] path;
}

PlenmorResource::PlenmorResource(PlenmorResource&& other) noexcept : name(take(other.name)), path(take(other.path)) {}

PlenmorResource& PlenmorResource::operator=(PlenmorResource&& other) noexcept {
    if (this != &other) {
        delete[] name;
        delete[] path;
        name = take(other.name);
        path = take(other.path);
    }
    return *this;
}

PlenmorResourcesList::PlenmorResourcesList() : items(nullptr), count(0) {}

PlenmorResourcesList::PlenmorResourcesList(unsigned count_) : items(nullptr), count(0) {
    if (count_ == 0) return;
    PlenmorErrorGuard("PlenmorResourcesList::PlenmorResourcesList", [&] {
        items = new PlenmorResource[count_];
        count = count_;
        return 0;
    });
}

PlenmorResourcesList::~PlenmorResourcesList() { delete[] items; }

PlenmorResourcesList::PlenmorResourcesList(PlenmorResourcesList&& other) noexcept
    : items(take(other.items)), count(std::exchange(other.count, 0)) {}

PlenmorResourcesList& PlenmorResourcesList::operator=(PlenmorResourcesList&& other) noexcept {
    if (this != &other) {
        delete[] items;
        items = take(other.items);
        count = std::exchange(other.count, 0);
    }
    return *this;
}

bool PlenmorResourcesList::empty() const { return count == 0; }

AvatarAdditionalTextures::AvatarAdditionalTextures() = default;

}  // namespace plenmor_2
