// A host as an application's native bridge would be: it links nothing of the library, opens
// libplenmor_2.so at run time and resolves every entry point by its exported name. It runs the
// start-up, failing calls and the last-error text, and exits 0 when all went as expected.
#include "plenmor_2/plenmor_2.h"

#include <dlfcn.h>
#include <unistd.h>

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

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stdout, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

void* library = nullptr;

// The entry point `name`, typed as the header declares it (decltype keeps it unevaluated, so
// nothing here refers to the library at link time).
template <typename Function>
Function resolve(const char* name) {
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

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <libplenmor_2.so> <scratch folder>\n", argv[0]);
        return 2;
    }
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
    const auto readListing = resolve<ListingReader>(
        "_Z30getResourcesForPipelineSubtypeRSiRKNSt7__cxx1112basic_stringIcSt11char_"
                                  "traitsIcESaIcEEEPSt6vectorIS5_SaIS5_EESB_");

    const auto lastError = [&](int size) {
        std::string buffer(64, '#');
        getLastError(&buffer[0], size);
        return buffer;
    };
    expect(std::strcmp(lastError(64).c_str(), "") == 0, "no last-error text before any failure");

    // Start-up logs to standard error here; keep it to check the advanced level took effect.
    const std::string logPath = std::string(argv[2]) + "/dlopen_host_stderr.txt";
    std::fflush(stderr);
    const int savedStderr = dup(2);
    if (std::freopen(logPath.c_str(), "w", stderr) == nullptr) return 1;
    setAdvancedLogs(true);

    expect(initPlenmor("dlopen_host", nullptr) == -1, "a null resource folder is refused with -1");
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -1") == 0,
           "the refusal's last-error text");

    expect(initPlenmor("dlopen_host", argv[2]) == 0, "start-up over the scratch folder");
    expect(isHardwareSupported(), "hardware supported");
    // A success leaves the failure's text.
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -1") == 0,
           "the last-error text survives a successful call");

    std::istringstream listing(R"({"head": {"mobile": {"haircuts": {"brolt": ["a", "../../etc"]}}}})");
    std::vector<std::string> haircuts;
    expect(!readListing(listing, "head/mobile", &haircuts, nullptr), "a name leaving its folder fails the read");
    expect(haircuts.empty(), "a failed read appends nothing");
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -3") == 0,
           "the failed check's last-error text");

    // A careless host: null and unusable arguments, folders that serve nothing, repeats.
    const auto addToArray = resolve<char** (*)(unsigned&, const char* const*, int)>("_Z10addToArrayRjPKPKci");
    const std::string notAFolder = std::string(argv[2]) + "/dlopen_host_stderr.txt";
    const std::string missing = std::string(argv[2]) + "/missing";
    noEscape("careless calls", [&] {
        expect(initPlenmor(nullptr, nullptr) == -1, "null arguments are refused with -1");
        for (const std::string& folder : {missing, notAFolder, std::string(argv[2]), std::string(argv[2])}) {
            expect(initPlenmor("", folder.c_str()) == 0, "start-up does not check the folder " + folder);
        }
        const char* withNull[] = {"a", nullptr};
        unsigned count = 5;
        expect(addToArray(count, withNull, 2) == nullptr && count == 5, "a null name is refused");
        expect(addToArray(count, nullptr, -1) == nullptr && count == 5, "a negative count is refused");
        getLastError(nullptr, 16);
    });
    expect(std::strcmp(lastError(64).c_str(), "Error occurred in native library. Error code: -1") == 0,
           "the refusals' last-error text");

    const std::string small = lastError(10);
    expect(small.compare(0, 9, std::string("Error oc\0", 9)) == 0 && small[9] == '#',
           "a 10-byte buffer gets 8 characters and a NUL, its last byte untouched");
    expect(lastError(1)[0] == '\0' && lastError(1)[1] == '#', "a 1-byte buffer gets only the NUL");
    expect(lastError(0)[0] == '#' && lastError(-4)[0] == '#', "sizes 0 and below write nothing");

    expect(releasePlenmor() == 0, "release");
    expect(releasePlenmor() == 0, "a second release");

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
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    expect(library != nullptr, "load again");
    if (library != nullptr) {
        const auto initAgain = resolve<decltype(&plenmor_2::initPlenmor)>("_ZN9plenmor_211initPlenmorEPKcS1_");
        const auto releaseAgain = resolve<decltype(&plenmor_2::releasePlenmor)>("_ZN9plenmor_214releasePlenmorEv");
        std::fflush(stderr);
        const int keptStderr = dup(2);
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
        std::fprintf(stdout, "%d check(s) failed; the library's log:\n%s", failures, log.c_str());
        return 1;
    }
    std::fprintf(stdout, "dlopen host: all checks passed\n");
    return 0;
}
