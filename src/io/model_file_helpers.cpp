/*
 * Carries whole model files between disk and memory, plain or encrypted, and resolves the path and
 * texture names that come with them. Saving drains a finished stream and encrypts it in one piece
 * when asked; loading decrypts all remaining bytes in one piece into another stream. Both sides
 * take their own copy of a single process-wide key, guarded by a mutex, so a key changed between
 * saving and loading makes the two disagree. The path and line helpers keep no state.
 */
#include "io/model_file_helpers.h"

#include "foundation/check.h"
#include "foundation/codecs/aes_cbc.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "io/model_folder.h"
#include "io/ply_body.h"

#include <opencv2/imgcodecs.hpp>

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>

namespace morvane {
namespace {

std::mutex& keyMutex() {
    static std::mutex mutex;
    return mutex;
}

// Holds the default pair from first use until a setter replaces it. The reference carries no lock
// of its own, so callers hold keyMutex() for as long as they use it.
ModelFileKey& keyStorage() {
    static ModelFileKey key = defaultModelFileKey();
    return key;
}

// Takes two hex digits for each output byte, so hex must hold at least 2 * size digits: "1f" gives
// 31.
void fromHex(const char* hex, unsigned char* out, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        out[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    }
}

}  // namespace

ModelFileKey defaultModelFileKey() {
    ModelFileKey k{};
    fromHex("8d2e61f0c3a94b7e15d0286fa9c3e74b02f85d1ac6e9370b4fd2a81c65e0b39d", k.key.data(), k.key.size());
    fromHex("e72b05d9f41c8a63b0e9d2174a6cf58e", k.iv.data(), k.iv.size());
    return k;
}

ModelFileKey modelFileKey() {
    // The copy is made while the lock is held, so the caller gets a key and IV from the same pair
    // even if another thread sets a new one.
    std::lock_guard<std::mutex> lock(keyMutex());
    return keyStorage();
}

void setModelFileKey(const ModelFileKey& key) {
    std::lock_guard<std::mutex> lock(keyMutex());
    keyStorage() = key;
}

}  // namespace morvane

namespace korvilan {

void decryptSymmetric(const std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                      const unsigned char* key, const unsigned char* iv) {
    // The overload called here delivers a string. The iterator copy below goes by its length, so
    // zero bytes in the plain data survive.
    std::string plain;
    decryptSymmetric(input.data(), static_cast<int>(input.size()), plain, key, iv);
    output.assign(plain.begin(), plain.end());
}

}  // namespace korvilan

std::string getLabel() { return "Created by Korvilan"; }

void saveStreamToFile(std::stringstream& content, const std::string& path, bool encrypt) {
    std::string plain;
    // Collecting and measuring come before the file is opened: opening truncates, so an oversized
    // stream raises while an existing file still has its content. The margin of 16 leaves room for
    // the padding, which can add a whole block.
    if (encrypt) {
        plain = morvane::ply::readRemaining(content);
        // The codec counts bytes in a 32-bit signed integer.
        if (plain.size() >= static_cast<size_t>(std::numeric_limits<int>::max()) - 16) {
            CV_Error(cv::Error::StsOutOfRange, "Error: an encrypted model file must stay below 2 GiB");
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return;
    if (!encrypt) {
        // An empty stream inserts nothing, which sets the fail bit of out and leaves an empty file
        // behind.
        out << content.rdbuf();
    } else {
        const morvane::ModelFileKey k = morvane::modelFileKey();
        std::vector<unsigned char> cipher;
        korvilan::encryptSymmetric(plain.data(), static_cast<int>(plain.size()), cipher, k.key.data(), k.iv.data());
        out.write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
    }
    out.close();
}

void decryptIfstream(std::ifstream& input, std::iostream& output) {
    const std::string bytes = morvane::ply::readRemaining(input);
    const std::vector<unsigned char> cipher(bytes.begin(), bytes.end());
    if (cipher.size() >= static_cast<size_t>(std::numeric_limits<int>::max())) {
        CV_Error(cv::Error::StsOutOfRange, "Error: an encrypted model file must stay below 2 GiB");
    }
    const morvane::ModelFileKey k = morvane::modelFileKey();
    std::vector<unsigned char> plain;
    korvilan::decryptSymmetric(cipher, plain, k.key.data(), k.iv.data());
    output.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
}

namespace {

// The file's image, unchanged, as cv::imread gives it, its claimed size checked first.
cv::Mat readTexture(const std::string& path) {
    if (!isRegularFile(path)) return cv::Mat();  // a FIFO named as the texture would never end
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return cv::Mat();
    const std::string bytes = morvane::ply::readRemaining(file);
    if (bytes.empty()) return cv::Mat();  // unreadable or empty
    // The matrix below keeps its column count in an int, so the size must fit before it is cast.
    CHECK_LE(bytes.size(), static_cast<size_t>(std::numeric_limits<int>::max())) << "texture too large: " << path;
    korvilan::checkEncodedImageSize(path, bytes.data(), bytes.size());
    // A one-row matrix laid over the string's own bytes without copying them, so bytes must
    // outlive it.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    return cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
}

}  // namespace

void loadTexture(const std::string& modelPath, const std::string& textureName, cv::Mat* texture,
                 std::string* texturePath) {
    if (textureName.empty()) {
        if (texture || texturePath) LOG(INFO) << "Error: textureName doesn't exist in mesh file.";
        return;
    }
    if (!staysInModelFolder(textureName)) {
        LOG(ERROR) << "Error: the texture name " << textureName << " leaves the folder of " << modelPath;
        return;
    }
    const std::string path = pathJoin(getBasePath(modelPath), textureName);
    if (texture) *texture = readTexture(path);
    // Stored even when the image could not be read; the empty matrix is then the only sign of it.
    if (texturePath) *texturePath = path;
}

std::string getBasePath(const std::string& path) {
    // The slash is kept, so "a/b.obj" gives "a/" and "/b.obj" gives "/".
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) return path.substr(0, slash + 1);
    if (doesDirectoryExist(path)) return path + "/";
    return "./";
}

bool isOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void cleanLine(std::string& line) {
    // i stays one past the tested character, so resize(i) keeps that character: "skin.png; "
    // becomes "skin.png". The cast keeps bytes above 127 from reaching isalnum as negative values.
    for (size_t i = line.size(); i > 0; --i) {
        if (std::isalnum(static_cast<unsigned char>(line[i - 1]))) {
            line.resize(i);
            return;
        }
    }
}

void string2doubles(const char* begin, const char* end, std::vector<double>& values, char delimiter) {
    values.clear();
    std::string field;
    const char* p = begin;
    while (p < end) {
        const char* stop = p;
        while (stop < end && *stop != delimiter) ++stop;
        if (stop == p) break;  // an empty field ends the list
        // atof needs a terminated string, which the range does not promise, so each field is
        // copied first. With ',' as delimiter "1,2,,3" gives 1 and 2, and a field that is no
        // number gives 0.
        field.assign(p, stop);
        values.push_back(std::atof(field.c_str()));
        if (stop == end) break;
        p = stop + 1;
    }
}

void string2floats(const std::string& text, std::vector<float>& values, char delimiter) {
    std::vector<double> wide;
    string2doubles(text.data(), text.data() + text.size(), wide, delimiter);
    values.assign(wide.begin(), wide.end());
}
