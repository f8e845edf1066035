// The exported interface of libplenmor_2.so: start-up, logging, the last-error text, the
// records through which a host hands requests in and reads results out, avatar generation,
// the getters of its arrays and its model information.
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

// Generates one avatar from the request's photo on the caller's thread, reporting progress
// (0 to 1, increasing) through `progress` when it is not null. With an output folder the
// avatar is written there; without one it is kept in memory for the getters below, replacing
// the one held only when the run succeeds. 0 on success; 13 when no photo can be read (also
// when neither photo path is set), 14 when the network engine fails, 26 when no face is found
// (none of these sets the last-error text); -1 before initPlenmor or after releasePlenmor, for
// a subtype other than head or bust and for null name arrays or entries; -2, -3, -42 for
// other failures inside the library.
PLENMOR_EXPORT int generateAvatar(const PlenmorParams& params, void (*progress)(float));

// Carries further resource haircuts onto the head avatar `meshFile` ("<folder>/model.ply" of a
// head/mobile avatar, its subtype read from "model.json" beside it), writes their files into
// `outputDir` (in `meshFormat`: OBJ, else PLY; clouds only with `skipHaircutMeshes`) and merges
// its "haircuts.json": haircuts listed before stay, a repeated one gets its new file. The
// haircuts come from the "haircuts" member of the parameters JSON text `resourcesJson`, or
// as `haircutsCount` names ("group/name" or "group\\name"). 0 on success (also for no
// haircuts); -101, -102, -103 for a null `resourcesJson` or `haircuts`, `meshFile`,
// `outputDir`; -1 when the avatar's subtype cannot be told or the generated haircut
// ("brolt\\generated") is asked for; -2 for an avatar of another subtype than head/mobile
// (a bust/mobile avatar does not keep the template's vertices the haircuts are carried from).
// These are logged only. Failures inside give -1 (a null name), -2 (a list file that cannot
// be read as one, a merged list that cannot be written after haircuts were placed), -3 or
// -42, with the last-error text; a broken list is never rewritten.
PLENMOR_EXPORT int generateAdditionalHaircutsFromJson(const char* meshFile, const char* outputDir,
                                                      const char* resourcesJson, PlenmorMeshFormat meshFormat,
                                                      bool skipHaircutMeshes);
PLENMOR_EXPORT int generateAdditionalHaircutsFromList(const char* meshFile, const char* outputDir,
                                                      const char* const* haircuts, int haircutsCount,
                                                      PlenmorMeshFormat meshFormat, bool skipHaircutMeshes);

// The avatar's geometry and texture as flat arrays owned by the library, valid until the next
// call that changes what is held (a getter that loads another avatar or reads another haircut,
// a generation, unloading). With `avatarDir` the avatar of that output folder ("model.ply",
// else "model.obj"; coordinates normalised to 0..1, v from the top); without one the avatar
// the last generation without output folder kept, or the folder loaded last (the in-memory
// avatar's coordinates are in texture pixels). Null, with the count untouched, when the
// folder holds no readable model.
//   vertices: x, y, z per vertex; count = vertices
//   faces: three vertex indices per face; count = faces
//   UV mapping: u, v of the first, second and third corner of each face; count = faces
//   texture: 8-bit samples, rows from the top with no gap, in the image's channel order
//   (blue, green, red for a JPEG texture); an empty texture gives width and height 0
PLENMOR_EXPORT const float* getAvatarVertices(int& count, const char* avatarDir);
PLENMOR_EXPORT const int* getAvatarFaces(int& count, const char* avatarDir);
PLENMOR_EXPORT const double* getAvatarUVMapping(int& count, const char* avatarDir);
PLENMOR_EXPORT const unsigned char* getAvatarTexture(int& width, int& height, const char* avatarDir);

// The same for the haircut `haircutName` ("group/name" or "group\\name") of that folder, or
// of the in-memory avatar when `avatarDir` is null. Coordinates are normalised. Null, with
// the count untouched, when the haircut is not there.
PLENMOR_EXPORT const float* getHaircutVertices(int& count, const char* haircutName, const char* avatarDir);
PLENMOR_EXPORT const int* getHaircutFaces(int& count, const char* haircutName, const char* avatarDir);
PLENMOR_EXPORT const double* getHaircutUVMapping(int& count, const char* haircutName, const char* avatarDir);
PLENMOR_EXPORT const unsigned char* getHaircutTexture(int& width, int& height, const char* haircutName,
                                                      const char* avatarDir);

// What the pipeline determined about the person (age group, gender, race with confidences)
// and the avatar's colours, from the folder's "model.json" or, for a null folder, from the
// in-memory avatar. Only the members the description provides are written; a colour or race
// record already held by `entry` is released before it is replaced. 0 on success; -1 with
// the last-error text "Model info file is not found!", "Unable to open model info file",
// "Unable to parse model info file" or "Model info empty"; -2 for a value of the wrong kind.
PLENMOR_EXPORT int getAvatarModelInfo(const char* avatarDir, PlenmorModelInfoEntry& entry);

}  // namespace plenmor_2

// A new owned array of copies of the first `n` names (an array of size zero for n = 0; each
// entry an array allocation), with `n` stored in `count`. Null `values` with n > 0, a null
// name or a negative n is refused: null is returned (logged, last-error text set) and
// `count` is left as it was.
PLENMOR_EXPORT char** addToArray(unsigned& count, const char* const* values, int n);
// The same for every name of `values`.
PLENMOR_EXPORT char** addToArray(unsigned& count, std::vector<std::string>& values);
