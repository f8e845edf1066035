// plenmor_pack: makes and reads resource folders through the library's own resource store.
//
//   plenmor_pack pack SOURCE_DIR RESOURCE_DIR      every file below SOURCE_DIR, named by its
//                                                  relative path ("a/b.json")
//   plenmor_pack list RESOURCE_DIR [NAME...] [--names_file=FILE] [--names_from=SOURCE_DIR]
//   plenmor_pack extract RESOURCE_DIR NAME OUTPUT_FILE
//
// Folders are encrypted and compressed as the library reads them (--policy=plain stores files
// as they are). --key_file names a 96-byte file of other key material: base key (32 bytes),
// animation base key (32), initialisation vector (16), name-hash multiplier and start value
// (8 each, little-endian). Key material is never printed.
#include "core/startup.h"
#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"

#include <gflags/gflags.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

// Turns a command line into one of three operations on a resource folder: storing a source tree,
// reporting which named resources are present, or writing one resource back out as a plain file.
// Each operation opens its own store from the policy, compression and key flags, so a folder must
// be read with the same flags it was packed with. Packing and listing share one directory walk,
// which gives both the same logical names for the same tree. Failures travel as exceptions to
// main, which prints one line and sets the exit code.
DEFINE_string(policy, "encrypted", "encrypted (the library's folders) or plain");
DEFINE_bool(compress, true, "gzip resources before encrypting them, except images and models");
DEFINE_string(key_file, "", "file of key material for folders written with other values");
DEFINE_string(names_file, "", "list: a file of logical names, one a line");
DEFINE_string(names_from, "", "list: take the logical names of every file below this folder");

namespace fs = std::filesystem;
using korvilan::ResourceManagerFilesystem;

namespace {

// Clear one-line failures; main prints them and exits non-zero.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Starts at the last byte and shifts each earlier one in below it, so the result does not depend
// on the host's byte order. Bytes 01 02 followed by six zeros give 2 after i = 1, then 2 << 8 | 1
// = 513.
uint64_t littleEndian64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

korvilan::ResourceKeyMaterial keyMaterial() {
    korvilan::ResourceKeyMaterial material = korvilan::ResourceKeyMaterial::defaults();
    if (FLAGS_key_file.empty()) return material;
    std::ifstream in(FLAGS_key_file, std::ios::binary);
    if (!in) throw Failure("cannot read key file " + FLAGS_key_file);
    // One byte more than a valid file holds: a longer file then reads 97 bytes and fails the count
    // below, just as a short one does.
    unsigned char bytes[97];
    in.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
    if (in.gcount() != 96) throw Failure("key file " + FLAGS_key_file + " must hold exactly 96 bytes");
    std::copy(bytes, bytes + 32, material.baseKey.begin());
    std::copy(bytes + 32, bytes + 64, material.animationBaseKey.begin());
    std::copy(bytes + 64, bytes + 80, material.iv.begin());
    material.nameHashMultiplier = littleEndian64(bytes + 80);
    material.nameHashStart = littleEndian64(bytes + 88);
    return material;
}

std::unique_ptr<ResourceManagerFilesystem> openStore(const std::string& root) {
    // Stays null for "plain", and the store is then built without a policy. The key file and
    // --compress are looked at only for "encrypted".
    korvilan::ResourcePolicy* policy = nullptr;
    if (FLAGS_policy == "encrypted") {
        policy = new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(keyMaterial()), FLAGS_compress);
    } else if (FLAGS_policy != "plain") {
        throw Failure("unknown policy '" + FLAGS_policy + "' (encrypted or plain)");
    }
    return std::make_unique<ResourceManagerFilesystem>(root, policy);
}

// Relative paths of the regular files below `folder`, "/"-separated and sorted.
std::vector<std::string> logicalNamesBelow(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw Failure("not a folder: " + folder);
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) throw Failure("cannot list " + folder + ": " + error.message());
        if (it->is_regular_file(error)) {
            names.push_back(fs::relative(it->path(), folder).generic_string());
        } else if (!it->is_directory(error)) {
            // Directories pass silently because the iterator descends into them; whatever is
            // neither file nor directory is reported and left out of the names.
            std::cout << "skipped " << it->path().string() << ": not a regular file\n";
        }
    }
    // A failed construction or increment turns the iterator into the end iterator, which ends the
    // loop before its body can see the error. Without this check an unreadable folder would look
    // like an empty or shorter one.
    if (error) throw Failure("cannot list " + folder + ": " + error.message());
    // Directory iteration has no defined order; sorting makes the output and the order of packing
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Compares whole path components: `inner` lies inside when all of `outer` is matched as its
// prefix. /data/src/out is inside /data/src, /data/src2 is not, and equal paths count as inside.
// weakly_canonical also accepts a path that does not exist yet, as the resource folder may not.
bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path a = fs::weakly_canonical(inner), b = fs::weakly_canonical(outer);
    return std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end();
}

int pack(const std::string& source, const std::string& root) {
    // Otherwise the packed files would themselves be listed as sources on the next run.
    if (isInside(root, source)) throw Failure("the resource folder must not lie inside the source folder");
    const std::vector<std::string> names = logicalNamesBelow(source);
    std::unique_ptr<ResourceManagerFilesystem> store = openStore(root);
    fs::create_directories(root);
    std::map<std::string, std::string> byStoredName;
    for (const std::string& name : names) {
        const std::string stored = store->getResourcePath(name);
        // emplace keeps the earlier entry when two names map to one stored path, so the message
        // can give both. The check comes before putResource, so the second file never replaces the
        // first; resources packed before a failure stay in the folder.
        const auto [it, fresh] = byStoredName.emplace(stored, name);
        if (!fresh) throw Failure("'" + name + "' and '" + it->second + "' name the same resource");
        if (!store->putResource(name, (fs::path(source) / name).string())) throw Failure("cannot store " + name);
        std::cout << "packed " << name << " -> " << fs::relative(stored, root).generic_string() << " ("
                  << fs::file_size(stored) << " bytes)\n";
    }
    std::cout << "packed " << names.size() << " resources into " << root << "\n";
    return 0;
}

int list(const std::string& root, std::vector<std::string> names) {
    // Names from the command line, the names file and the source folder add up; a name given twice
    // is listed and counted twice.
    if (!FLAGS_names_file.empty()) {
        std::ifstream in(FLAGS_names_file);
        if (!in) throw Failure("cannot read names file " + FLAGS_names_file);
        for (std::string line; std::getline(in, line);) {
            // getline leaves the carriage return of a file with CRLF line ends, which would
            // otherwise become part of the name.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) names.push_back(line);
        }
    }
    if (!FLAGS_names_from.empty()) {
        const std::vector<std::string> below = logicalNamesBelow(FLAGS_names_from);
        names.insert(names.end(), below.begin(), below.end());
    }
    if (names.empty()) throw Failure("list needs logical names: stored names do not reveal them");
    std::unique_ptr<ResourceManagerFilesystem> store = openStore(root);
    size_t missing = 0;
    for (const std::string& name : names) {
        const std::string stored = store->getResourcePath(name);
        std::error_code error;
        const bool present = fs::is_regular_file(stored, error);
        missing += !present;
        std::cout << name << "\t" << fs::relative(stored, root).generic_string() << "\t"
                  << (present ? std::to_string(fs::file_size(stored)) + " bytes" : "missing") << "\n";
    }
    // Thrown only after every name has its line, so the full listing is printed and the exit code
    // still tells a script that something is absent.
    if (missing) throw Failure(std::to_string(missing) + " of " + std::to_string(names.size()) + " resources missing");
    return 0;
}

int extract(const std::string& root, const std::string& name, const std::string& output) {
    std::unique_ptr<ResourceManagerFilesystem> store = openStore(root);
    std::unique_ptr<korvilan::Resource> resource;
    try {
        resource = store->getResource(name);
    } catch (const korvilan::CheckFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure("cannot decrypt " + name + " (damaged, or written with other key material): " + e.what());
    }
    // Existence is tested only now, to tell an absent resource from one whose content cannot be
    // used.
    if (!resource->good()) {
        std::error_code error;
        if (!fs::exists(store->getResourcePath(name), error)) throw Failure("no resource " + name + " in " + root);
        throw Failure("resource " + name + " is damaged: it does not inflate");
    }
    const std::string bytes = resource->extractData();
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error, such as a full disk, shows in the stream
    // state tested next. A failed open ends up there too.
    out.close();
    if (!out) throw Failure("cannot write " + output);
    std::cout << "extracted " << name << " -> " << output << " (" << bytes.size() << " bytes)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gflags::SetUsageMessage(
        "plenmor_pack pack SOURCE_DIR RESOURCE_DIR | list RESOURCE_DIR [NAME...] | "
        "extract RESOURCE_DIR NAME OUTPUT_FILE");
    // The last argument removes the flags from argv, so they may stand anywhere and the counts
    // below cover only the command and its operands.
    gflags::ParseCommandLineFlags(&argc, &argv, true);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    try {
        ensureKorvilanInitialized(argv[0], "", false);
        if (command == "pack" && args.size() == 3) return pack(args[1], args[2]);
        if (command == "list" && args.size() >= 2) return list(args[1], {args.begin() + 2, args.end()});
        if (command == "extract" && args.size() == 4) return extract(args[1], args[2], args[3]);
        // Reached by an unknown command, none at all, or a wrong number of operands; exit code 2
        // sets these apart from the 1 of an operation that failed.
        std::cerr << "plenmor_pack: usage: " << gflags::ProgramUsage() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "plenmor_pack: " << e.what() << "\n";
        return 1;
    }
}
