// The exported interface of libplenmor_2.so: start-up, logging, the last-error text and the
// records through which a host hands requests in and reads results out.
//
//   plenmor_2::setAdvancedLogs(false);
//   if (plenmor_2::initPlenmor("host", "/data/resources") != 0) {
//       char text[256];
//       plenmor_2::getLastError(text, sizeof(text));
//   }
//   ...
//   plenmor_2::releasePlenmor();
//
// Only standard headers are included: a host needs neither OpenCV, Eigen nor jsoncpp.
// Functions that return a status give 0 on success and a negative code for a failure inside
// the library (-1 logic error or invalid argument, -2 runtime or JSON error, -3 any other
// error, -42 unknown); no C++ exception leaves them. The interface is single-threaded: call
// it from one thread at a time.
#pragma once

#include "plenmor_2/export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plenmor_2 {

enum PlenmorPipelineSubtype : int32_t {
    PIPELINE_SUBTYPE_HEAD = 0,  // run as "head/mobile"
    PIPELINE_SUBTYPE_BUST = 1,  // run as "bust/mobile"
};

// Readers treat 1 as OBJ and every other value as PLY.
enum PlenmorMeshFormat : int32_t {
    MESH_FORMAT_PLY = 0,
    MESH_FORMAT_OBJ = 1,
};

// Sends glog's information-level output to the file at `path` and turns standard-error
// logging off; a null path turns standard-error logging on. Takes effect at once and is used
// by the first initPlenmor's start-up (where an empty path also means standard error).
PLENMOR_EXPORT void setLoggingFile(const char* path);
// Verbose logging: minimum level 0 when enabled, 2 (errors only) otherwise. At once, and
// used by the first initPlenmor's start-up.
PLENMOR_EXPORT void setAdvancedLogs(bool enabled);

// Sets up logging (once per process), inference and the encrypted resource store over the
// folder `resourcesDir` (not checked here: a missing folder shows when a resource is read).
// 0 on success; -101 with "Unable to initialize resources!" when no network manager can be
// made; -1 for a null argument. Calling it again replaces the store and the network manager;
// nothing read from the earlier folder is served afterwards.
PLENMOR_EXPORT int initPlenmor(const char* appName, const char* resourcesDir);
// Uninstalls and deletes the resource store and the network manager; always 0 unless the
// library itself fails. Results held in memory and the logging set-up stay.
PLENMOR_EXPORT int releasePlenmor();
// Always true.
PLENMOR_EXPORT bool isHardwareSupported();
// Copies at most size - 2 characters of the last-error text into `buffer`, then a NUL; a
// size of 0 or less (or a null buffer) writes nothing. The text stays until the next failure.
PLENMOR_EXPORT void getLastError(char* buffer, int size);

// An 8-bit colour. Records hold colours allocated one at a time and release them themselves.
struct PlenmorColorRgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Which facts a generation determines and writes into the avatar's model description.
struct PLENMOR_EXPORT PlenmorModelInfo {
    PlenmorModelInfo();

    bool gender;
    bool race;
    bool eyeScleraColor;
    bool eyeIrisColor;
    bool skinColor;
    bool age;
    bool reservedSwitch;  // read by nothing
};

// Optional modifications of a generated avatar. The three colours are owned (null: the
// pipeline's own colour). The record cannot be copied; a move leaves the source empty.
struct PLENMOR_EXPORT AvatarModifications {
    AvatarModifications();
    ~AvatarModifications();
    AvatarModifications(const AvatarModifications&) = delete;
    AvatarModifications& operator=(const AvatarModifications&) = delete;
    AvatarModifications(AvatarModifications&& other) noexcept;
    AvatarModifications& operator=(AvatarModifications&& other) noexcept;

    // The stored colour or null; the record keeps ownership.
    PlenmorColorRgb* getEyeIrisColor();
    PlenmorColorRgb* getEyeScleraColor();
    PlenmorColorRgb* getHairColor();
    // Store a new colour, releasing the one held before.
    void setEyeIrisColor(unsigned char red, unsigned char green, unsigned char blue);
    void setEyeScleraColor(unsigned char red, unsigned char green, unsigned char blue);
    void setHairColor(unsigned char red, unsigned char green, unsigned char blue);
    // The same for the colour member at `slot`, which must be one of this record's three;
    // any other slot is refused (logged, last-error text set) and nothing changes.
    void setColor(PlenmorColorRgb** slot, unsigned char red, unsigned char green, unsigned char blue);

    bool curvedBottom;
    bool addGlare;
    bool addEyelidShadow;
    bool parametricEyesTexture;
    bool allowModifyNeck;  // true after construction
    PlenmorColorRgb* eyeIrisColor;
    PlenmorColorRgb* eyeScleraColor;
    PlenmorColorRgb* hairColor;
};

// The request of a generation. Paths, texts and the two record pointers are borrowed and must
// outlive the call; the two name arrays are owned (array allocations, released by the
// destructor). The record cannot be copied; a move leaves the source with null arrays.
struct PLENMOR_EXPORT PlenmorParams {
    PlenmorParams();
    ~PlenmorParams();
    PlenmorParams(const PlenmorParams&) = delete;
    PlenmorParams& operator=(const PlenmorParams&) = delete;
    PlenmorParams(PlenmorParams&& other) noexcept;
    PlenmorParams& operator=(PlenmorParams&& other) noexcept;

    // Replace the haircut (blendshape-set) names by the non-empty ";"-separated pieces of the
    // first `length` characters of `list` (fewer when a NUL comes first); pieces are not
    // trimmed. Names are stored in canonical form: "/" between groups, "." pieces dropped.
    // A null list, a negative length or a name with a ".." piece is refused (logged,
    // last-error text set) and the record keeps its earlier names.
    void addHaircuts(const char* list, int length);
    void addBlendshapes(const char* list, int length);
    // The same from `count` C strings, each copied. Null `names` is allowed only with count 0.
    void addHaircuts(const char* const* names, int count);
    void addBlendshapes(const char* const* names, int count);

    // Not set after construction (a value no subtype has): the host must set it.
    PlenmorPipelineSubtype pipelineSubtype;
    const char* photoPath;
    const wchar_t* photoPathW;  // used instead of photoPath when not null
    const char* outputDir;      // null: nothing is written and the result is kept in memory
    const char* parametersJson;
    const char* parametersFile;  // applied after parametersJson when the file exists
    PlenmorMeshFormat meshFormat;
    bool skipHaircutMeshes;
    PlenmorModelInfo* modelInfo;
    AvatarModifications* modifications;
    void* reserved;  // read by nothing
    char** haircuts;
    uint32_t haircutsCount;
    char** blendshapes;
    uint32_t blendshapesCount;
};

// Race classes with their confidences: raceCode 0 unknown, 1 asian, 2 black, 3 white.
struct PlenmorRaceInfo {
    int32_t raceCode;
    float asianConfidence;
    float blackConfidence;
    float whiteConfidence;
};

// The model information of an avatar. Zero or null after construction; the race record and
// the colours are owned. The record cannot be copied; a move leaves the source empty.
struct PLENMOR_EXPORT PlenmorModelInfoEntry {
    PlenmorModelInfoEntry();
    ~PlenmorModelInfoEntry();
    PlenmorModelInfoEntry(const PlenmorModelInfoEntry&) = delete;
    PlenmorModelInfoEntry& operator=(const PlenmorModelInfoEntry&) = delete;
    PlenmorModelInfoEntry(PlenmorModelInfoEntry&& other) noexcept;
    PlenmorModelInfoEntry& operator=(PlenmorModelInfoEntry&& other) noexcept;

    int32_t age;  // 0 unknown, 1 not a child, 2 child
    float ageConfidence;
    int32_t gender;  // 0 unknown, 1 male, 2 female
    float genderConfidence;
    PlenmorRaceInfo* race;
    PlenmorColorRgb* hairColor;
    PlenmorColorRgb* skinColor;
    PlenmorColorRgb* eyeIrisColor;
    PlenmorColorRgb* eyeScleraColor;
};

// One named resource of a listing: owned copies of both texts (null when absent).
struct PLENMOR_EXPORT PlenmorResource {
    PlenmorResource();
    // Copies both texts; a null text stays null. When a copy cannot be made both stay null
    // (logged, last-error text set).
    PlenmorResource(const char* name, const char* path);
    ~PlenmorResource();
    PlenmorResource(const PlenmorResource&) = delete;
    PlenmorResource& operator=(const PlenmorResource&) = delete;
    PlenmorResource(PlenmorResource&& other) noexcept;
    // Onto itself: nothing.
    PlenmorResource& operator=(PlenmorResource&& other) noexcept;

    char* name;
    char* path;
};

// A listing, returned by value and owned by the host. Empty: null items and count 0.
struct PLENMOR_EXPORT PlenmorResourcesList {
    PlenmorResourcesList();
    // `count` empty resources (an empty list for 0, or when they cannot be allocated, which
    // is logged with the last-error text set).
    explicit PlenmorResourcesList(unsigned count);
    ~PlenmorResourcesList();
    PlenmorResourcesList(const PlenmorResourcesList&) = delete;
    PlenmorResourcesList& operator=(const PlenmorResourcesList&) = delete;
    PlenmorResourcesList(PlenmorResourcesList&& other) noexcept;
    PlenmorResourcesList& operator=(PlenmorResourcesList&& other) noexcept;

    bool empty() const;

    PlenmorResource* items;
    uint32_t count;
};

// Has no members; nothing in the library uses it.
struct PLENMOR_EXPORT AvatarAdditionalTextures {
    AvatarAdditionalTextures();
};

}  // namespace plenmor_2

// A new owned array of copies of the first `n` names (an array of size zero for n = 0; each
// entry an array allocation), with `n` stored in `count`. Null `values` with n > 0, a null
// name or a negative n is refused: null is returned (logged, last-error text set) and
// `count` is left as it was.
PLENMOR_EXPORT char** addToArray(unsigned& count, const char* const* values, int n);
// The same for every name of `values`.
PLENMOR_EXPORT char** addToArray(unsigned& count, std::vector<std::string>& values);
