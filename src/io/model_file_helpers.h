// Helpers shared by the model-file readers and writers: the model-file key setting, whole-file
// encryption, the texture rule, path and line helpers and the generator text. Outside any
// namespace, as the readers of every format call them.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace morvane {

// The AES-256-CBC key and IV of encrypted model files. Read by every writer and reader of
// encrypted model files; set it once at start-up, before any file is read or written. The
// default is the library's fixed pair. Neither value is ever logged.
struct ModelFileKey {
    std::array<unsigned char, 32> key;
    std::array<unsigned char, 16> iv;
};
ModelFileKey modelFileKey();
void setModelFileKey(const ModelFileKey& key);
ModelFileKey defaultModelFileKey();

}  // namespace morvane

namespace korvilan {
// AES-256-CBC with PKCS#7 padding; `output` is replaced by the plain bytes. A wrong key,
// damaged data or a length that is not a whole number of blocks raises the codec's exception.
void decryptSymmetric(const std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                      const unsigned char* key, const unsigned char* iv);
}  // namespace korvilan

// "Created by Korvilan": the generator text of every model-file header.
std::string getLabel();

// Writes a finished model file: the stream's remaining content, encrypted as a whole with the
// model-file key when `encrypt` is set (plaintext must stay below 2 GiB). Truncates an existing
// file. A file that cannot be opened is silently not written.
void saveStreamToFile(std::stringstream& content, const std::string& path, bool encrypt);

// Decrypts every remaining byte of `input` with the model-file key into `output`; the caller
// rewinds `output`. A wrong key or damaged data raises the codec's exception.
void decryptIfstream(std::ifstream& input, std::iostream& output);

// The texture rule: a non-empty name resolves to pathJoin(getBasePath(modelPath), name). The
// image is read unchanged (cv::imread flag -1; unreadable gives an empty matrix; a PNG or JPEG
// beyond maxDecodedImagePixels() fails a check before it is decoded) into `texture`
// and the joined path goes to `texturePath`, each when given. An empty name with either output
// given logs "Error: textureName doesn't exist in mesh file." at INFO and touches nothing; so
// does a name that would leave the model's folder (staysInModelFolder), logged at ERROR.
void loadTexture(const std::string& modelPath, const std::string& textureName, cv::Mat* texture,
                 std::string* texturePath);

// The directory part of a path, with its trailing "/"; without a "/", the path and "/" when it
// names a directory, else "./". Backslashes are not separators here.
std::string getBasePath(const std::string& path);

// True when the text holds no line break, so that it stays one line of a written header.
bool isOneLine(const std::string& text);

// Cuts the line right after its last alphanumeric character; a line without one is unchanged.
void cleanLine(std::string& line);

// Clears `values` and splits `text` at `delimiter`, converting every field with atof. The list
// ends at the first empty field (a leading, doubled or trailing delimiter).
void string2floats(const std::string& text, std::vector<float>& values, char delimiter);
// The same split, kept in double precision.
void string2doubles(const char* begin, const char* end, std::vector<double>& values, char delimiter);
