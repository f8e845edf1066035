// A host as an application's native bridge would be: it links nothing of the library, opens
// libplenmor_2.so at run time and resolves every entry point by its exported name. It runs the
// start-up, failing calls and the last-error text and, given a resource folder and a photo,
// generates an avatar into a folder and in memory and reads both back; it exits 0 when all
// went as expected.
#include "plenmor_2/plenmor_2.h"

#if defined(PLENMOR_HOST_TINYOBJLOADER)
#include <tiny_obj_loader.h>
#endif

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The public header must stand alone: none of the library's dependencies may come with it.
#if defined(CV_VERSION) || defined(EIGEN_WORLD_VERSION) || defined(JSONCPP_VERSION_STRING)
#error "plenmor_2.h pulls in a dependency's header"
#endif

namespace {

int failures = 0;

// Counts a mismatch and goes on, so one run can report several. Code after a failed check must
// therefore cope with the bad value itself; main turns the count into the exit status.
void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stdout, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Set by main before the first resolve and replaced when the library is loaded again. Pointers
// resolved through the old handle must not be called after the unload.
void* library = nullptr;

// The entry point `name`, typed as the header declares it (decltype keeps it unevaluated, so
// nothing here refers to the library at link time).
template <typename Function>
Function resolve(const char* name) {
    // The C++ names passed in are mangled by the Itanium ABI and spell out the parameter types, so
    // a changed signature needs a new string here. The cast below is unchecked: the type the
    // caller gives has to match the symbol.
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stdout, "FAILED: %s is not exported\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(symbol);
}

// Runs `call`; an exception reaching the host is a failure of its own.
template <typename Call>
void noEscape(const std::string& what, Call&& call) {
    try {
        call();
    } catch (...) {
        expect(false, "an exception reached the host from " + what);
    }
}

// A file that cannot be opened gives an empty string, which then fails the searches made in it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// A record of the interface built and destroyed through its exported constructor and
// destructor, as a host without a link-time dependency has to.
template <typename Record>
class Built {
public:
    // The destructor is resolved in the initialiser, before the constructor runs, so a library
    // without it ends the process before a record exists. C1 and D1 are the complete-object
    // constructor and destructor; under the Itanium ABI they take the object's address as their
    // first argument, which is why a plain void(void*) can call them.
    Built(const char* constructor, const char* destructor)
        : destroy_(resolve<void (*)(void*)>(destructor)) {
        resolve<void (*)(void*)>(constructor)(storage_);
    }
    ~Built() { destroy_(storage_); }
    // A copy would hold the same bytes and run the library's destructor a second time over
    // whatever they own.
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
    Record& operator*() { return *reinterpret_cast<Record*>(storage_); }
    Record* operator->() { return reinterpret_cast<Record*>(storage_); }

private:
    void (*destroy_)(void*);
    // Raw bytes, so the host never runs a constructor of its own. Size and alignment come from the
    // header, which must therefore describe the same layout as the loaded library.
    alignas(Record) unsigned char storage_[sizeof(Record)];
};

// The avatar as the four getters hand it out, copied.
struct Arrays {
    // Three floats a vertex, three indices a face, six doubles a face (u and v for each of three
    // corners) and three bytes a pixel.
    std::vector<float> vertices;
    std::vector<int> faces;
    std::vector<double> uv;
    int width = 0, height = 0;
    std::vector<unsigned char> texture;
};

// A null dir asks for the avatar held in memory. Everything is copied out, so the result stays
// usable when a later call loads another avatar. A getter that returns null leaves its vector
// empty for the checks to catch.
Arrays fetchAvatar(const char* dir) {
    const auto vertices = resolve<decltype(&plenmor_2::getAvatarVertices)>("_ZN9plenmor_217getAvatarVerticesERiPKc");
    const auto faces = resolve<decltype(&plenmor_2::getAvatarFaces)>("_ZN9plenmor_214getAvatarFacesERiPKc");
    const auto uv = resolve<decltype(&plenmor_2::getAvatarUVMapping)>("_ZN9plenmor_218getAvatarUVMappingERiPKc");
    const auto texture = resolve<decltype(&plenmor_2::getAvatarTexture)>("_ZN9plenmor_216getAvatarTextureERiS0_PKc");
    Arrays a;
    // Shared by three getters, each of which sets it anew; it is used only when the pointer came
    // back non-null.
    int n = -1;
    if (const float* p = vertices(n, dir)) a.vertices.assign(p, p + 3 * n);
    if (const int* p = faces(n, dir)) a.faces.assign(p, p + 3 * n);
    if (const double* p = uv(n, dir)) a.uv.assign(p, p + 6 * n);
    if (const unsigned char* p = texture(a.width, a.height, dir)) {
        // Widened before multiplying, so the byte count is not computed in int.
        a.texture.assign(p, p + static_cast<size_t>(a.width) * a.height * 3);
    }
    return a;
}

// Relative for large values and absolute near zero: with 1e-5, b = 0 allows 0.00001 and b = 999
// allows 0.01.
bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance * (1.0 + std::fabs(b)); }

// Generates from `photo` over the resource folder into <scratch>/avatar and in memory, and
// reads both back through the getters.
void generateAndReadBack(const std::string& resources, const std::string& photo, const std::string& scratch) {
    const auto initPlenmor = resolve<decltype(&plenmor_2::initPlenmor)>("_ZN9plenmor_211initPlenmorEPKcS1_");
    const auto generateAvatar =
        resolve<decltype(&plenmor_2::generateAvatar)>("_ZN9plenmor_214generateAvatarERKNS_13PlenmorParamsEPFvfE");
    const auto getAvatarModelInfo = resolve<decltype(&plenmor_2::getAvatarModelInfo)>(
        "_ZN9plenmor_218getAvatarModelInfoEPKcRNS_21PlenmorModelInfoEntryE");
    expect(initPlenmor("dlopen_host", resources.c_str()) == 0, "start-up over the resource folder");

    const std::string folder = scratch + "/avatar";
    mkdir(folder.c_str(), 0755);
    // Static because the progress callback is a plain function pointer: a lambda converts to one
    // only without captures, and may then name a static but not a local. Both passes share it,
    // hence the clear.
    static std::vector<float> reported;
    // The null folder comes second, so the in-memory avatar is the latest one generated when the
    // getters are asked for it.
    for (const char* outputDir : {folder.c_str(), static_cast<const char*>(nullptr)}) {
        reported.clear();
        Built<plenmor_2::PlenmorParams> params("_ZN9plenmor_213PlenmorParamsC1Ev", "_ZN9plenmor_213PlenmorParamsD1Ev");
        params->pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
        params->photoPath = photo.c_str();
        params->outputDir = outputDir;
        params->meshFormat = plenmor_2::MESH_FORMAT_OBJ;
        // Asks for two attributes only; the last check of this function relies on hair colour
        // being left out and expects null for it.
        params->parametersJson = R"({"model_info": ["gender", "skin_color"]})";
        const int status = generateAvatar(*params, [](float value) { reported.push_back(value); });
        expect(status == 0, std::string("generation ") + (outputDir ? "into a folder" : "in memory") + " gives 0, not " +
                                 std::to_string(status));
        // The emptiness test guards back(), which is undefined on an empty vector.
        expect(!reported.empty() && reported.back() == 1.0f, "progress reaches 1");
        expect(std::is_sorted(reported.begin(), reported.end()), "progress never falls");
    }

    // The in-memory avatar first: loading the folder's makes that one the avatar held.
    const Arrays memory = fetchAvatar(nullptr);
    const Arrays disk = fetchAvatar(folder.c_str());
    expect(!disk.vertices.empty() && !disk.faces.empty(), "the folder's avatar has vertices and faces");
    // Indices must match exactly, while for vertices and texture coordinates only the counts are
    // compared here; their values follow below, within a tolerance.
    expect(disk.vertices.size() == memory.vertices.size() && disk.faces == memory.faces &&
               disk.uv.size() == memory.uv.size(),
           "folder and memory hold the same mesh");
    expect(disk.width > 0 && disk.width == memory.width && disk.height == memory.height, "the same texture size");
    // A size mismatch above does not stop the function, so the shorter length keeps both indexes
    // in range. Only the first difference is reported.
    for (size_t i = 0; i < std::min(disk.vertices.size(), memory.vertices.size()); ++i) {
        if (!near(disk.vertices[i], memory.vertices[i], 1e-5)) {
            expect(false, "vertex coordinate " + std::to_string(i) + " differs between folder and memory");
            break;
        }
    }
    // In memory the coordinates are in texture pixels, in the folder normalised.
    for (size_t i = 0; i < std::min(disk.uv.size(), memory.uv.size()); ++i) {
        // Even positions hold u and scale by the width, odd ones hold v and scale by the height: u
        // = 0.25 on a texture 1024 wide must be 256 in memory.
        const double size = i % 2 == 0 ? disk.width : disk.height;
        if (!near(disk.uv[i] * size, memory.uv[i], 1e-5)) {
            expect(false, "texture coordinate " + std::to_string(i) + " is not the folder's times the texture size: " +
                              std::to_string(disk.uv[i]) + " x " + std::to_string(size) + " against " +
                              std::to_string(memory.uv[i]));
            break;
        }
    }

#if defined(PLENMOR_HOST_TINYOBJLOADER)
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    // The final true asks for triangulation, so each face has three corners and the face count
    // times three can be compared with the getter's index count.
    const bool read = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, (folder + "/model.obj").c_str(),
                                       folder.c_str(), true);
    expect(read, "tinyobjloader reads model.obj: " + error);
    size_t objFaces = 0;
    for (const auto& shape : shapes) objFaces += shape.mesh.num_face_vertices.size();
    expect(attrib.vertices.size() == disk.vertices.size() && objFaces * 3 == disk.faces.size(),
           "the getters' counts are model.obj's");
    // Starts false when the counts differ, which keeps the loop from indexing past the shorter
    // array.
    bool same = attrib.vertices.size() == disk.vertices.size();
    for (size_t i = 0; same && i < attrib.vertices.size(); ++i) same = near(attrib.vertices[i], disk.vertices[i], 1e-5);
    expect(same, "vertices equal model.obj's");
    // Runs on across shapes, because the loader may split the mesh while the getter returns one
    // flat list. Corner 7, the second of the third face, has its u at 14 and its v at 15.
    size_t corner = 0;
    same = objFaces * 3 == disk.faces.size();
    for (const auto& shape : shapes) {
        for (size_t k = 0; same && k < shape.mesh.indices.size(); ++k, ++corner) {
            const tinyobj::index_t& index = shape.mesh.indices[k];
            // The loader gives -1 for a corner without a texture coordinate, so the sign is tested
            // before indexing. OBJ counts v from the bottom: 0.25 in the file must be 0.75 from
            // the getter.
            same = index.vertex_index == disk.faces[corner] && index.texcoord_index >= 0 &&
                   near(attrib.texcoords[2 * index.texcoord_index], disk.uv[2 * corner], 1e-5) &&
                   near(1.0 - attrib.texcoords[2 * index.texcoord_index + 1], disk.uv[2 * corner + 1], 1e-5);
        }
    }
    expect(same, "faces and texture coordinates equal model.obj's (v counted from the top)");
#endif

    // Destroyed when this function returns, while the library that holds its destructor is still
    // loaded.
    Built<plenmor_2::PlenmorModelInfoEntry> entry("_ZN9plenmor_221PlenmorModelInfoEntryC1Ev",
                                                   "_ZN9plenmor_221PlenmorModelInfoEntryD1Ev");
    expect(getAvatarModelInfo(folder.c_str(), *entry) == 0, "the folder's model information");
    expect(entry->gender == 1 || entry->gender == 2, "a gender was determined");
    expect(entry->skinColor != nullptr && entry->hairColor == nullptr, "the skin colour, and no hair colour");
}
}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, which tells it apart from the 1 of a failed check. The last two
    // arguments come as a pair and switch generation on.
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <libplenmor_2.so> <scratch folder> [<resource folder> <photo>]\n", argv[0]);
        return 2;
    }
    // The result is ignored since the folder may exist already; if it cannot be used, opening the
    // log below fails and ends the run.
    mkdir(argv[2], 0755);  // a fresh scratch folder may not exist yet
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so the handle is the way to them.
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stdout, "FAILED: dlopen: %s\n", dlerror());
        return 1;
    }
    const auto getLastError = resolve<decltype(&plenmor_2::getLastError)>("_ZN9plenmor_212getLastErrorEPci");
    const auto setAdvancedLogs = resolve<decltype(&plenmor_2::setAdvancedLogs)>("_ZN9plenmor_215setAdvancedLogsEb");
    const auto initPlenmor = resolve<decltype(&plenmor_2::initPlenmor)>("_ZN9plenmor_211initPlenmorEPKcS1_");
    const auto releasePlenmor = resolve<decltype(&plenmor_2::releasePlenmor)>("_ZN9plenmor_214releasePlenmorEv");
    const auto isHardwareSupported = resolve<decltype(&plenmor_2::isHardwareSupported)>("_ZN9plenmor_219isHardwareSupportedEv");
    // A lower-layer reader exported for hosts, whose ".." name check throws inside.
    using ListingReader = bool (*)(std::istream&, const std::string&, std::vector<std::string>*,
                                   std::vector<std::string>*);
    // Strings, vectors and a stream cross the boundary here, so host and library must use the same
    // standard library ABI; the __cxx11 in the name is libstdc++'s newer string.
    const auto readListing = resolve<ListingReader>(
        "_Z30getResourcesForPipelineSubtypeRSiRKNSt7__cxx1112basic_stringIcSt11char_"
                                  "traitsIcESaIcEEEPSt6vectorIS5_SaIS5_EESB_");

    // The exported kernels, by their bare names and before any start-up: alpha 0 overwrites C
    // with A B^T.
    {
        using GemmF = void (*)(float*, const float*, const float*, unsigned long, unsigned long,
                               unsigned long, unsigned long, unsigned long, unsigned long, int, float);
        using GemmD = void (*)(double*, const double*, const double*, unsigned long, unsigned long,
                               unsigned long, unsigned long, unsigned long, unsigned long, int,
                               double);
        using GemmFD = void (*)(double*, const float*, const float*, unsigned long, unsigned long,
                                unsigned long, unsigned long, unsigned long, unsigned long, int,
                                double);
        using GemmFC = void (*)(float*, float*, const char*, const float*, unsigned long,
                                unsigned long, unsigned long, unsigned long, unsigned long,
                                unsigned long, int, float);
        // Two rows of three each: A is (1, 2, 3), (4, 5, 6) and B is (1, 0, 1), (0, 1, 0). A B^T
        // is then 1+3 = 4, 2, 4+6 = 10 and 5, small whole numbers that floats hold exactly, so the
        // checks can use ==.
        const float af[6] = {1, 2, 3, 4, 5, 6}, bf[6] = {1, 0, 1, 0, 1, 0};
        const double ad[6] = {1, 2, 3, 4, 5, 6}, bd[6] = {1, 0, 1, 0, 1, 0};
        // The second row is (0, -1, 0), so a kernel that read the bytes as unsigned would miss the
        // expected -1 and -2.5.
        const char bc[6] = {1, 0, 1, 0, -1, 0};
        const float scales[3] = {1, 0.5f, 2};
        float scaled[6] = {1, 2, 3, 4, 5, 6};
        // Filled with -9 so that an element left unwritten, or added to instead of overwritten,
        // shows up in the result.
        float cf[4] = {-9, -9, -9, -9}, cfc[4] = {-9, -9, -9, -9};
        double cd[4] = {-9, -9, -9, -9}, cfd[4] = {-9, -9, -9, -9};
        noEscape("the exported kernels", [&] {
            resolve<GemmF>("_Z10fast_gemmfPfPKfS1_mmmmmmif")(cf, af, bf, 2, 2, 3, 0, 0, 0, 0, 0.f);
            resolve<GemmD>("_Z9fast_gemmPdPKdS1_mmmmmmid")(cd, ad, bd, 2, 2, 3, 0, 0, 0, 0, 0.0);
            resolve<GemmFD>("_Z11fast_gemmfdPdPKfS1_mmmmmmid")(cfd, af, bf, 2, 2, 3, 0, 0, 0, 0, 0.0);
            resolve<GemmFC>("_Z11fast_gemmfcPfS_PKcPKfmmmmmmif")(cfc, scaled, bc, scales, 2, 2, 3, 0,
                                                                   0, 0, 0, 0.f);
        });
        const bool same = cf[0] == 4 && cf[1] == 2 && cf[2] == 10 && cf[3] == 5 && cd[0] == 4 &&
                          cd[1] == 2 && cd[2] == 10 && cd[3] == 5 && cfd[0] == 4 && cfd[1] == 2 &&
                          cfd[2] == 10 && cfd[3] == 5;
        expect(same, "the exported float, double and mixed kernels give A B^T");
        // Rows scaled by (1, 0.5, 2): (1, 1, 6) and (4, 2.5, 12), times the 8-bit rows.
        expect(cfc[0] == 7 && cfc[1] == -1 && cfc[2] == 16 && cfc[3] == -2.5f && scaled[1] == 1,
               "the exported 8-bit kernel scales A in place and gives A B^T");
    }

    // Calls getLastError on a fresh buffer of 64 '#', so bytes it did not write can be told from
    // those it did. The returned string stays 64 long, which is why whole messages are compared
    // with strcmp, up to the NUL.
    const auto lastError = [&](int size) {
        std::string buffer(64, '#');
        getLastError(&buffer[0], size);
        return buffer;
    };
    // Has to come before the first refused call: the text stays once a failure has set it.
    expect(std::strcmp(lastError(64).c_str(), "") == 0, "no last-error text before any failure");

    // Start-up logs to standard error here; keep it to check the advanced level took effect.
    const std::string logPath = std::string(argv[2]) + "/dlopen_host_stderr.txt";
    std::fflush(stderr);
    // Keeps the original standard error open under another descriptor while freopen closes the
    // stream's own; dup2 puts it back after the release.
    const int savedStderr = dup(2);
    if (std::freopen(logPath.c_str(), "w", stderr) == nullptr) return 1;
    // Set ahead of the first start-up, because the search for "Number of threads: " in the log
    // depends on it.
    setAdvancedLogs(true);

    expect(initPlenmor("dlopen_host", nullptr) == -1, "a null resource folder is refused with -1");
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -1") == 0,
           "the refusal's last-error text");

    // The scratch folder holds no resources, and start-up is still expected to succeed.
    expect(initPlenmor("dlopen_host", argv[2]) == 0, "start-up over the scratch folder");
    expect(isHardwareSupported(), "hardware supported");
    // A success leaves the failure's text.
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -1") == 0,
           "the last-error text survives a successful call");

    std::istringstream listing(R"({"head": {"mobile": {"haircuts": {"brolt": ["a", "../../etc"]}}}})");
    std::vector<std::string> haircuts;
    expect(!readListing(listing, "head/mobile", &haircuts, nullptr), "a name leaving its folder fails the read");
    // The acceptable "a" comes before the bad name in the list, so an empty vector shows that the
    // read fails as a whole instead of keeping what it had gathered.
    expect(haircuts.empty(), "a failed read appends nothing");
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -3") == 0,
           "the failed check's last-error text");

    // A careless host: null and unusable arguments, folders that serve nothing, repeats.
    const auto addToArray = resolve<char** (*)(unsigned&, const char* const*, int)>("_Z10addToArrayRjPKPKci");
    // The log file itself, which freopen has just created: a path that exists but is not a folder.
    const std::string notAFolder = std::string(argv[2]) + "/dlopen_host_stderr.txt";
    const std::string missing = std::string(argv[2]) + "/missing";
    noEscape("careless calls", [&] {
        expect(initPlenmor(nullptr, nullptr) == -1, "null arguments are refused with -1");
        // The scratch folder is listed twice to cover a repeated start-up with the same arguments.
        for (const std::string& folder : {missing, notAFolder, std::string(argv[2]), std::string(argv[2])}) {
            expect(initPlenmor("", folder.c_str()) == 0, "start-up does not check the folder " + folder);
        }
        const char* withNull[] = {"a", nullptr};
        // An arbitrary non-zero start value; a refused call must leave it as it was.
        unsigned count = 5;
        expect(addToArray(count, withNull, 2) == nullptr && count == 5, "a null name is refused");
        expect(addToArray(count, nullptr, -1) == nullptr && count == 5, "a negative count is refused");
        getLastError(nullptr, 16);
    });
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -1") == 0,
           "the refusals' last-error text");

    // Of the 10 bytes, 8 take "Error oc", the ninth the NUL, and index 9 keeps its '#'. The
    // explicit length 9 below keeps that NUL in the compared string.
    const std::string small = lastError(10);
    expect(small.compare(0, 9, std::string("Error oc\0", 9)) == 0 && small[9] == '#',
           "a 10-byte buffer gets 8 characters and a NUL, its last byte untouched");
    // Each call makes its own buffer, so the two halves of the condition do not disturb each
    // other.
    expect(lastError(1)[0] == '\0' && lastError(1)[1] == '#', "a 1-byte buffer gets only the NUL");
    expect(lastError(0)[0] == '#' && lastError(-4)[0] == '#', "sizes 0 and below write nothing");

    // Runs before the release and while standard error still goes to the file, so the log printed
    // on failure covers generation too.
    if (argc == 5) noEscape("generation", [&] { generateAndReadBack(argv[3], argv[4], argv[2]); });

    expect(releasePlenmor() == 0, "release");
    expect(releasePlenmor() == 0, "a second release");

    // Flushed before the descriptor is switched back; otherwise buffered lines would go to the
    // original standard error and be absent from the log read next.
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    const std::string log = readFile(logPath);
    expect(log.find("Logic error in initPlenmor: resourcesDir must not be null") != std::string::npos,
           "the refusal names the argument in the log");
    expect(log.find("Number of threads: ") != std::string::npos, "advanced logs set before start-up reach it");
    expect(log.find("Exception in getResourcesForPipelineSubtype: Check failed: ") != std::string::npos,
           "the failed check is logged by the guard");

    // A host that unloads the library and loads it again, as a plugin host may.
    expect(dlclose(library) == 0, "unload");
    // The new handle replaces the old one in the global, so the calls to resolve below look in the
    // freshly loaded library.
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    expect(library != nullptr, "load again");
    // expect does not stop the run, and a null handle must not reach dlsym: glibc takes it as
    // RTLD_DEFAULT and searches the global scope instead.
    if (library != nullptr) {
        // Resolved again because the library may now sit at another address, which would leave the
        // earlier pointers dangling.
        const auto initAgain = resolve<decltype(&plenmor_2::initPlenmor)>("_ZN9plenmor_211initPlenmorEPKcS1_");
        const auto releaseAgain = resolve<decltype(&plenmor_2::releasePlenmor)>("_ZN9plenmor_214releasePlenmorEv");
        std::fflush(stderr);
        const int keptStderr = dup(2);
        // Opened for appending, so the lines of the first session stay in the file.
        if (std::freopen(logPath.c_str(), "a", stderr) == nullptr) return 1;
        expect(initAgain("dlopen_host", argv[2]) == 0, "start-up after loading again");
        expect(releaseAgain() == 0, "release after loading again");
        std::fflush(stderr);
        dup2(keptStderr, 2);
        close(keptStderr);
    }

    // Kept loaded until exit, as a host keeps it: what start-up holds for the process's
    // lifetime stays reachable.
    if (failures != 0) {
        // Prints the copy read before the unload, so lines from the second start-up are only in
        // the file.
        std::fprintf(stdout, "%d check(s) failed; the library's log:\n%s", failures, log.c_str());
        return 1;
    }
    std::fprintf(stdout, "dlopen host: all checks passed\n");
    return 0;
}
