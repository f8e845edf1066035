/*
 * Reads and writes whole JSON files, and merges the members of one object into another. Reading
 * takes the full text into memory before parsing, so a blank file can be told apart from bad
 * syntax. Writing styles the value first and then goes through a file replacement that takes
 * effect at its commit.
 */
#include "core/json_files.h"

#include "core/params/parameter_json.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"
#include "foundation/check.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plenmor {

Json::Value readJsonFile(const std::string& path) {
    Json::Value value;
    if (!doesFileExist(path)) return value;
    if (!isRegularFile(path)) throw std::runtime_error(path + " is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    const std::string content = text.str();
    // A file of two newlines ends here with a null value and never reaches the parser.
    if (content.find_first_not_of(" \t\r\n") == std::string::npos) return value;
    std::istringstream stream(content);
    if (!parseJsonDocument(stream, value, ("Cannot parse JSON file " + path).c_str())) {
        throw std::runtime_error(path + " does not hold valid JSON");
    }
    return value;
}

bool writeJsonFile(const std::string& path, const Json::Value& value) {
    const std::string text = Json::StyledWriter().write(value);
    FileReplacement file(path);
    // The commit is tried after a complete write; a failed write skips it by short-circuit.
    if (!file.write(text.data(), text.size()) || !file.commit()) {
        LOG(ERROR) << "cannot open JSON file for writing " << path;
        return false;
    }
    return true;
}

}  // namespace plenmor

namespace Json {

void add(Value& value, const Value& other) {
    for (const std::string& name : other.getMemberNames()) value[name] = other[name];
}

}  // namespace Json
