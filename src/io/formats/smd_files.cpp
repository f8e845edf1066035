/*
 * Reads and writes SMD text in a fixed order: header line, nodes, skeleton, triangles. The
 * reader's helpers all take lines from one stream, so each must stop exactly where the next
 * begins. The bone offset found among the nodes is carried on to the corner lines, which keeps
 * links and bones numbered alike. Triangles are read three corners at a time and merged into
 * shared vertices through an ordered map that lives for one load. The writer checks its arrays
 * first, builds the whole text in memory and only then hands it over for saving.
 */
#include "io/formats/smd_files.h"

#include "foundation/check.h"
#include "foundation/string_utils.h"
#include "io/formats/text_tokens.h"
#include "io/model_file_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>

namespace morvane {
namespace {

const char* const kReader = "loadModelFromSMD";
const char* const kComment = "//";

// Positions merge exactly; NaN coordinates sort after every number and equal each other, so
// the ordering stays strict and weak for any file.
struct PositionLess {
    static bool less(float a, float b) {
        if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
        return a < b;
    }
    // Compares x, then y, then z; a later component counts only when the earlier ones are
    // equivalent in both directions. 0.0 and -0.0 are equivalent, so they merge too.
    bool operator()(const cv::Point3_<float>& a, const cv::Point3_<float>& b) const {
        if (less(a.x, b.x) || less(b.x, a.x)) return less(a.x, b.x);
        if (less(a.y, b.y) || less(b.y, a.y)) return less(a.y, b.y);
        return less(a.z, b.z);
    }
};

// One corner line as read, before merging; its links already hold shifted bone indices.
struct Corner {
    cv::Point3_<float> position, normal;
    cv::Point_<double> uv;
    std::vector<korvilan::BoneLink> links;
};

// Always returns false, so a caller can log and fail in one return statement. The text follows the
// reader's name directly, so it has to begin with a space.
bool abortLoad(const char* what) {
    LOG(ERROR) << kReader << what;
    return false;
}

// A bone index of the file moved by `offset`, kept at `lowest` or above.
int boneIndex(const std::string& token, int offset, int lowest) {
    // The sum is made in long long, so adding -1 to the smallest int cannot overflow. With offset
    // -1 and lowest -1, a parent of 0 becomes -1, and a parent of -1 gives -2 and is raised back
    // to -1.
    return static_cast<int>(std::max<long long>(static_cast<long long>(formats::clampedAtoi(token)) + offset, lowest));
}

// Text that does not begin with a number gives 0, as atof reports no error; only absent tokens
// stop a load.
float number(const std::string& token) { return static_cast<float>(std::atof(token.c_str())); }

// Token 0 is the parent bone, which must be present but is not kept; then come position (1 to 3),
// normal (4 to 6), uv (7 and 8), link count (9) and the index and weight pairs. The size checks
// run from the front, so the message names the first group that is missing.
bool readCorner(const std::string& line, int offset, Corner& corner) {
    const std::vector<std::string> t = korvilan::splitString(line, " ");
    if (t.empty()) return abortLoad(" incorrect format, could not read parent bone id, aborting...");
    if (t.size() < 4) return abortLoad(" could not read coordinate, aborting...");
    if (t.size() < 7) return abortLoad(" could not read normal, aborting...");
    if (t.size() < 9) return abortLoad(" could not read uv, aborting...");
    if (t.size() < 10) return abortLoad(" could not read num bone links, aborting...");
    corner.position = cv::Point3_<float>(number(t[1]), number(t[2]), number(t[3]));
    corner.normal = cv::Point3_<float>(number(t[4]), number(t[5]), number(t[6]));
    corner.uv = cv::Point_<double>(std::atof(t[7].c_str()), std::atof(t[8].c_str()));
    // A negative count is treated as no links.
    const int count = formats::clampedAtoi(t[9]);
    for (size_t k = 0; k < size_t(std::max(count, 0)); ++k) {
        // Link 0 is at tokens 10 and 11, link 1 at 12 and 13. Bounds are checked per link, so an
        // overlarge count ends at the first absent token.
        const size_t at = 10 + 2 * k;
        if (at >= t.size()) return abortLoad(" could not read link bone idx, aborting...");
        if (at + 1 >= t.size()) return abortLoad(" could not read bone weight, aborting...");
        corner.links.push_back({boneIndex(t[at], offset, 0), number(t[at + 1])});
    }
    return true;
}

// The words of a bone line, split at runs of spaces; a quoted name is one word with its quotes
// and inner spaces ("Bip01 Pelvis"), running to the end of the line when left open.
std::vector<std::string> nodeTokens(const std::string& line) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = line[i] == '"' ? line.find('"', i + 1) : line.find(' ', i);
        // Steps past the closing quote so that it stays in the token.
        if (line[i] == '"' && end != std::string::npos) ++end;
        if (end == std::string::npos) end = line.size();
        tokens.push_back(line.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// The "nodes" lines up to "end"; false when a line lacks a value.
bool readNodes(std::istream& file, korvilan::BonesData* bones, int& offset) {
    std::string line;
    // Running out of input also ends the loop and still returns true; the caller then fails on the
    // absent skeleton keyword.
    while (readNextNonCommentedLine(file, line, kComment) && line != "end") {
        // Without a bones output the lines are still consumed, so that the stream reaches the next
        // section.
        if (!bones) continue;
        if (line.find("blender_implicit") != std::string::npos) {
            LOG(WARNING) << kReader << " bone: " << line << " detected! Remove it!";
            // Affects only the lines after this one. If bone 0 is dropped, bone 1 with parent 0 is
            // stored as bone 0 with parent -1.
            offset = -1;
            continue;
        }
        const std::vector<std::string> t = nodeTokens(line);
        if (t.empty()) return abortLoad(" incorrect format, could not read bone id, aborting...");
        const int index = boneIndex(t[0], offset, 0);
        if (t.size() < 2) return abortLoad(" incorrect format, could not read bone name, aborting...");
        // An index that occurs again reuses the same entry and overwrites its name and parent.
        korvilan::Bone& bone = bones->bones[index];
        bone.name = t[1];
        if (t.size() < 3) return abortLoad(" incorrect format, could not read parent bone, aborting...");
        bone.parent = boneIndex(t[2], offset, -1);
    }
    return true;
}

// The skeleton block from its keyword line through "end" (an empty line at the end of the file).
std::string readSkeleton(std::istream& file) {
    // The keyword line was already consumed by expectKeyword, so it is put back here; the text can
    // then be passed to saveModelToSMD as it is.
    std::string text = "skeleton\r\n", line;
    while (true) {
        if (!readNextNonCommentedLine(file, line, kComment)) return text + "\r\n";
        text += line + "\r\n";
        if (line == "end") return text;
    }
}

// The line is consumed even when it does not match, and the comparison is exact: blanks around the
// keyword make it fail.
bool expectKeyword(std::istream& file, const std::string& keyword, const std::string& error) {
    std::string line;
    if (readNextNonCommentedLine(file, line, kComment) && line == keyword) return true;
    return abortLoad(error.c_str());
}

}  // namespace

void loadModelFromSMD(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                      std::vector<cv::Point3_<float>>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                      std::vector<std::vector<cv::Point_<double>>>* uvMapping, korvilan::MaterialData* materials,
                      korvilan::BonesData* bones, std::string* skeleton) {
    std::ifstream file(path);
    if (!file.is_open()) {
        LOG(ERROR) << "Can't load mesh from " << path;
        return;
    }
    std::string line;
    // The header line must exist, but its content is only logged.
    if (!readNextNonCommentedLine(file, line, kComment)) {
        abortLoad(" incorrect format, header section not found, aborting...");
        return;
    }
    LOG(INFO) << kReader << " reading file " << path << " " << line;
    int offset = 0;
    if (!expectKeyword(file, "nodes", " incorrect format, 'nodes' section not found, aborting...") ||
        !readNodes(file, bones, offset) ||
        !expectKeyword(file, "skeleton", " incorrect format, 'skeleton' section not found, aborting...")) {
        return;
    }
    const std::string skeletonText = readSkeleton(file);
    // Stored before the triangles keyword is checked, so a file without triangles still delivers
    // its skeleton.
    if (skeleton) *skeleton += skeletonText;
    if (!expectKeyword(file, "triangles", " incorrect format, 'triangles' section not found, aborting...")) return;

    // Holds only positions added by this call; vertices already in the output are never matched.
    std::map<cv::Point3_<float>, size_t, PositionLess> known;
    std::unordered_map<std::string, size_t> materialIndices;
    if (materials) {
        // For a repeated name emplace keeps the first index.
        for (size_t i = 0; i < materials->names.size(); ++i) materialIndices.emplace(materials->names[i], i);
    }
    std::string material;
    while (readNextNonCommentedLine(file, material, kComment) && material != "end") {
        // All three corners are read before any output changes, so a bad corner leaves no partial
        // triangle.
        std::array<Corner, 3> corners;
        for (Corner& corner : corners) {
            if (!readNextNonCommentedLine(file, line, kComment)) {
                abortLoad(" could not read vertex, aborting...");
                return;
            }
            if (!readCorner(line, offset, corner)) return;
        }
        const bool addFace = vertices && faces;
        size_t materialIndex = 0;
        if (addFace && materials) {
            std::vector<std::string>& names = materials->names;
            const auto found = materialIndices.find(material);
            if (found != materialIndices.end()) {
                materialIndex = found->second;
            } else {
                // Face materials are 16-bit indices.
                if (names.size() > size_t(std::numeric_limits<int16_t>::max())) {
                    // With 32767 names the next one gets index 32767, the largest an int16_t can
                    // hold; with 32768 the load stops, before this triangle's vertices are added.
                    abortLoad(" too many materials, aborting...");
                    return;
                }
                materialIndex = names.size();
                materialIndices.emplace(material, materialIndex);
                names.push_back(material);
            }
        }
        std::vector<size_t> face;
        if (vertices) {
            for (const Corner& corner : corners) {
                const auto found = known.find(corner.position);
                if (found != known.end()) {
                    face.push_back(found->second);
                    continue;
                }
                const size_t index = vertices->size();
                known.emplace(corner.position, index);
                vertices->push_back(corner.position);
                // Normals and links grow only together with a new vertex, which keeps them
                // parallel to the vertex list.
                if (verticesNormals) verticesNormals->push_back(corner.normal);
                if (bones) bones->links.push_back(corner.links);
                face.push_back(index);
            }
        }
        if (addFace) {
            faces->push_back(face);
            if (materials) materials->faceMaterials.push_back(static_cast<int16_t>(materialIndex));
        }
        if (uvMapping) uvMapping->push_back({corners[0].uv, corners[1].uv, corners[2].uv});
    }
}

void saveModelToSMD(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                    const std::vector<cv::Point3_<float>>* verticesNormals,
                    const std::vector<std::vector<size_t>>* faces,
                    const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                    const korvilan::MaterialData* materials, const korvilan::BonesData* bones,
                    const std::string* skeleton, bool encrypt) {
    // Triangles need all three arrays; if one is null the block is left out and the checks are
    // skipped.
    const bool writeTriangles = vertices && faces && bones;
    if (writeTriangles) {
        CV_Assert(!verticesNormals || verticesNormals->size() == vertices->size());
        CV_Assert(!uvMapping || uvMapping->size() == faces->size());
        CV_Assert(!materials || materials->faceMaterials.size() == faces->size());
        for (size_t f = 0; f < faces->size(); ++f) {
            const std::vector<size_t>& face = (*faces)[f];
            CV_Assert(face.size() == 3);
            for (size_t index : face) CV_Assert(index < vertices->size() && index < bones->links.size());
            CV_Assert(!uvMapping || (*uvMapping)[f].size() == 3);
            // The sign is tested before the cast, since a negative index would turn into a huge
            // size_t.
            CV_Assert(!materials || (materials->faceMaterials[f] >= 0 &&
                                     size_t(materials->faceMaterials[f]) < materials->names.size()));
        }
    }
    // The stream keeps its default precision of six significant digits: 1234.5678 is written as
    // 1234.57.
    std::stringstream out;
    out << "version 1\r\n";
    if (bones) {
        out << "nodes\r\n";
        for (const auto& entry : bones->bones) {
            // Names go out as stored; those from the reader still carry their quotes.
            out << "  " << entry.first << " " << entry.second.name << " " << entry.second.parent << "\r\n";
        }
        out << "end\r\n";
    }
    // Given text is copied verbatim, so it must bring its own keyword line, closing "end" and
    // final line break, as readSkeleton's result does.
    out << (skeleton ? *skeleton : std::string("skeleton\nend\n"));
    if (writeTriangles) {
        out << "triangles\r\n";
        for (size_t f = 0; f < faces->size(); ++f) {
            out << (materials ? materials->names[size_t(materials->faceMaterials[f])] : std::string("stub")) << "\r\n";
            for (size_t k = 0; k < 3; ++k) {
                const size_t v = (*faces)[f][k];
                const std::vector<korvilan::BoneLink>& links = bones->links[v];
                const cv::Point3_<float>& p = (*vertices)[v];
                const cv::Point3_<float> n = verticesNormals ? (*verticesNormals)[v] : cv::Point3_<float>(0, 0, 0);
                const cv::Point_<double> uv = uvMapping ? (*uvMapping)[f][k] : cv::Point_<double>(0, 0);
                // The leading number is the first link's bone, or 0 without links. Links (2, 0.7)
                // and (5, 0.3) start the line with 2 and end it with "2 2 0.7 5 0.3", the count
                // coming first.
                out << "  " << (links.empty() ? 0 : links[0].boneIndex) << " " << p.x << " " << p.y << " " << p.z << " "
                    << n.x << " " << n.y << " " << n.z << " " << uv.x << " " << uv.y << " " << links.size() << " ";
                for (size_t j = 0; j < links.size(); ++j) {
                    out << (j > 0 ? " " : "") << links[j].boneIndex << " " << links[j].weight;
                }
                out << "\r\n";
            }
        }
        out << "end\r\n";
    }
    saveStreamToFile(out, path, encrypt);
}

}  // namespace morvane

bool readNextNonCommentedLine(std::istream& input, std::string& line, const std::string& commentPrefix) {
    while (std::getline(input, line)) {
        // Files written on Windows, and by our own writer, end their lines in "\r\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Trimming serves only this test, and an indented comment is skipped too. A blank line is
        // no comment and is returned to the caller.
        if (!korvilan::startsWith(korvilan::trimString(line, " \r\n\t"), commentPrefix)) return true;
    }
    return false;
}
