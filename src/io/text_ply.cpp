/*
 * Writes and reads a mesh as ASCII PLY, one line per record. Saving builds header and body in
 * memory, checking each face on the way, and only then hands the text to saveStreamToFile. Loading
 * lets ply::readLayout consume the header, takes the rest of the stream as one string and walks
 * the declared elements in file order: LineCursor cuts out a line, parseNumbers turns it into
 * doubles, and splitRecord uses the table from fieldsOf to find each field among them. Results
 * gather in locals and reach the caller's vectors after the last record.
 */
#include "io/text_ply.h"

#include "foundation/check.h"
#include "io/model_file_helpers.h"
#include "io/ply_body.h"
#include "io/ply_header.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane {
namespace {

// CV_Error throws, so code after a call can rely on the tested condition without a return of its
// own.
[[noreturn]] void fail(const std::string& message) { CV_Error(cv::Error::StsParseError, "Error: " + message); }

// Hands out the body's lines one by one, without their "\n".
class LineCursor {
public:
    // Keeps pointers into the text, which must outlive the cursor and stay unmodified.
    explicit LineCursor(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}
    // An empty line is handed out too, with begin equal to end. A last line without a line feed
    // counts as a line, and a final line feed opens no further one; the line count in
    // loadModelFromTextPLY follows the same rule.
    bool next(const char*& begin, const char*& end) {
        if (p_ >= end_) return false;
        begin = p_;
        const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        end = nl ? static_cast<const char*>(nl) : end_;
        p_ = nl ? end + 1 : end_;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// Counting "\r" as a blank lets lines that end in "\r\n" parse like those that end in "\n".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The numbers of one body line, separated by blanks; a field that is not wholly a number
// refuses the file. The body is a std::string, so strtod always meets a terminator.
void parseNumbers(const char* begin, const char* end, std::vector<double>& values, const std::string& what) {
    values.clear();
    const char* p = begin;
    for (;;) {
        while (p < end && isBlank(*p)) ++p;
        // A line of blanks alone ends here with no values, which is how the loader recognises an
        // empty face line.
        if (p == end) return;
        const char* stop = p;
        while (stop < end && !isBlank(*stop)) ++stop;
        char* parsed = nullptr;
        const double value = std::strtod(p, &parsed);
        // strtod stops at the first character it cannot use, so "1.5x" leaves parsed at the "x",
        // short of stop. It does accept "nan" and "inf", so later range tests have to cope with
        // them.
        if (parsed != stop) fail(what + " holds " + std::string(p, stop) + ", which is not a number");
        values.push_back(value);
        p = stop;
    }
}

// The upper bound splitRecord sets on a list count. Count types are integers, so the default
// branch stands for UInt32; a double holds each of these limits exactly.
double largestCount(ply::Type type) {
    switch (type) {
        case ply::Type::Int8: return 127;
        case ply::Type::UInt8: return 255;
        case ply::Type::Int16: return 32767;
        case ply::Type::UInt16: return 65535;
        case ply::Type::Int32: return 2147483647.0;
        default: return 4294967295.0;
    }
}

// Where the mapped properties of one text record sit among its numbers (`at`, `count`, as
// value positions). A list count is truncated toward zero; one outside its type, or a line
// with fewer or more numbers than the header declares, refuses the file.
struct TextRecord {
    size_t at[ply::FieldCount] = {};
    size_t count[ply::FieldCount] = {};
};

// Walks the properties in declared order with pos as the next unread value. For a list and a
// scalar, the line "3 0 1 2 7" gives the list a count of 3 at position 1, moves pos to 4, gives
// the scalar position 4 and ends with pos at 5, the number of values. Properties without a field
// (-1) are stepped over but must still be present.
TextRecord splitRecord(const ply::Element& element, const std::vector<int>& fieldOf, const std::vector<double>& values,
                       const std::string& what) {
    TextRecord record;
    size_t pos = 0;
    for (size_t k = 0; k < element.properties.size(); ++k) {
        const ply::Property& property = element.properties[k];
        size_t count = 1;
        if (property.isList) {
            if (pos == values.size()) fail(what + " holds fewer values than its header declares");
            const double n = std::trunc(values[pos++]);
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused before the cast. A count of 3.7 passes as 3.
            if (!(n >= 0 && n <= largestCount(property.countType))) fail(what + " has an invalid list count");
            count = static_cast<size_t>(n);
        }
        // pos never exceeds values.size(), so the subtraction cannot wrap, whereas pos + count
        // could overflow a 32-bit size_t with a large count.
        if (count > values.size() - pos) fail(what + " holds fewer values than its header declares");
        if (fieldOf[k] >= 0) {
            record.at[fieldOf[k]] = pos;
            record.count[fieldOf[k]] = count;
        }
        pos += count;
    }
    if (pos != values.size()) fail(what + " holds more values than its header declares");
    return record;
}

// Property index -> field for the vertex or face element.
std::vector<int> fieldsOf(const ply::Layout& layout, size_t element) {
    // The loop below relies on the order of the Field enum: X to W are the vertex fields,
    // VertexIndices to TexNumber the face fields. A new field has to go inside its own run.
    // `element` must be a real index, not Layout::none.
    const bool vertex = element == layout.vertexElement;
    std::vector<int> fieldOf(layout.header.elements[element].properties.size(), -1);
    for (int f = vertex ? ply::X : ply::VertexIndices; f <= (vertex ? ply::W : ply::TexNumber); ++f) {
        if (layout.has(ply::Field(f))) fieldOf[layout.property[f]] = f;
    }
    return fieldOf;
}

}  // namespace

void saveModelToTextPLY(const std::string& filename, const std::vector<cv::Point3_<float>>* vertices,
                        const std::vector<cv::Point3_<float>>* normals,
                        const std::vector<std::vector<size_t>>* faces,
                        const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                        const std::string& textureName, const cv::Mat* texture, const std::vector<int>* facesFlags,
                        const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt) {
    const std::vector<cv::Point3_<float>>* verticesNormals = normals;
    // A null pointer means "not written". An empty array that is given still declares its
    // properties, with a count of 0.
    const bool saveVertices = vertices != nullptr, saveVerticesNormals = verticesNormals != nullptr;
    const bool saveFaces = faces != nullptr, saveUvMapping = uvMapping != nullptr;
    const bool saveFacesFlags = facesFlags != nullptr;
    const size_t vertexCount = vertices ? vertices->size() : 0;
    const size_t faceCount = faces ? faces->size() : 0;

    // Normals share the vertex lines, and texture coordinates and flags the face lines, so none of
    // them can be written without its carrier or with a different length.
    CV_Assert(saveVertices || !saveVerticesNormals);
    CV_Assert(!saveVerticesNormals || (vertices->size() == verticesNormals->size()));
    CV_Assert(saveFaces || (!saveUvMapping && !saveFacesFlags));
    CV_Assert(!saveUvMapping || uvMapping->size() == faceCount);
    CV_Assert(!saveFacesFlags || facesFlags->size() == faceCount);

    std::stringstream out;
    // The loops below must write their values in the property order this header declares, since a
    // reader assigns values to properties by position alone.
    out << dumpPlyHeader({textureName}, saveVertices, saveVerticesNormals, saveFaces, saveUvMapping, saveFacesFlags,
                         false, false, vertexCount, faceCount, comments, units, false, false);
    // Nine significant digits identify any float, so ten bring coordinates back exactly: 0.1f is
    // written as 0.1000000015. Texture coordinates are doubles and are rounded to ten digits.
    out.precision(10);
    for (size_t i = 0; i < vertexCount; ++i) {
        const cv::Point3_<float>& v = (*vertices)[i];
        out << double(v.x) << ' ' << double(v.y) << ' ' << double(v.z);
        if (saveVerticesNormals) {
            const cv::Point3_<float>& n = (*verticesNormals)[i];
            out << ' ' << double(n.x) << ' ' << double(n.y) << ' ' << double(n.z);
        }
        out << '\n';
    }
    for (size_t i = 0; i < faceCount; ++i) {
        const std::vector<size_t>& face = (*faces)[i];
        // 127 corners give 254 coordinates; 128 would give 256, past the 255 that a uchar holds.
        CV_Assert(face.size() <= (saveUvMapping ? 127u : 255u));  // 2n coordinates must fit the uchar count
        out << face.size();
        for (size_t index : face) {
            CV_Assert(index < vertexCount);  // a face names vertices of this file
            out << ' ' << index;
        }
        if (saveUvMapping) {
            // The sizes of the outer arrays were compared above; each face also needs one
            // coordinate pair per corner, because the count written next comes from the face.
            CV_Assert((*faces)[i].size() == (*uvMapping)[i].size());
            out << ' ' << 2 * face.size();
            // v is mirrored on the way out and mirrored back by the loader: 0.25 is written as
            // 0.75 and read as 0.25 again.
            for (const cv::Point_<double>& uv : (*uvMapping)[i]) out << ' ' << uv.x << ' ' << (1.0 - uv.y);
        }
        if (saveFacesFlags) out << ' ' << (*facesFlags)[i];
        out << '\n';
    }
    // Every assertion has passed by now, so a bad face never leads to a partly written file.
    saveStreamToFile(out, filename, encrypt);
    // imwrite picks the image format from the extension of textureName.
    if (texture) cv::imwrite(textureName, *texture);
}

// Null outputs are parts the caller does not want. The stream must stand at the start of the PLY
// header.
void loadModelFromTextPLY(std::istream& input, const std::string& modelPath,
                          std::vector<cv::Point3_<float>>* vertices,
                          std::vector<cv::Point3_<float>>* verticesNormals,
                          std::vector<std::vector<size_t>>* faces,
                          std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                          std::string* textureName, PhysicalUnits* units, std::vector<float>* verticesWeights) {
    const ply::Layout layout = ply::readLayout(input);
    const std::string& format = layout.header.format;
    // A header without a format line is read as ascii.
    if (!format.empty() && format != "ascii") {
        fail("the PLY file is " + format + "; loadModelFromTextPLY reads ascii PLY only");
    }
    const bool existVertices = layout.existVertices, existVerticesNormals = layout.existVerticesNormals;
    const bool existFaces = layout.existFaces, existUvMapping = layout.existUvMapping;

    const int info = google::GLOG_INFO;
    // Further down, an output pointer that is still set is filled without asking the layout again,
    // so these calls must stay ahead of every use of the pointers.
    ply::dropMissing(vertices, existVertices, "vertices", info);
    ply::dropMissing(verticesNormals, existVerticesNormals, "normals", info);
    ply::dropMissing(faces, existFaces, "faces", info);
    ply::dropMissing(uvMapping, existUvMapping, "uvMapping", info);
    ply::dropMissing(verticesWeights, layout.existVerticesWeights, "weights", info);
    CHECK(existVertices || !existVerticesNormals);
    CV_Assert(existFaces || !existUvMapping);

    const std::string body = ply::readRemaining(input);
    // Texture coordinates alone also need the face records, since the corner lists say how many
    // pairs each face has.
    const bool readFaces = (faces || uvMapping) && existFaces;
    // Reading stops after the later of the vertex and the wanted face element. With vertex, face
    // and edge declared in that order, elementCount is 2 and the edge lines are neither counted
    // nor parsed. Layout::none is the largest size_t, so it has to be tested apart from the
    // comparison.
    size_t last = layout.vertexElement;
    if (readFaces && (last == ply::Layout::none || layout.faceElement > last)) last = layout.faceElement;
    const size_t elementCount = last == ply::Layout::none ? 0 : last + 1;

    // A record is one line (none for an element without properties): the counts must fit the
    // lines of the body before anything is allocated.
    size_t lineCount = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
    if (!body.empty() && body.back() != '\n') ++lineCount;
    for (size_t e = 0; e < elementCount; ++e) {
        const ply::Element& element = layout.header.elements[e];
        if (element.properties.empty()) continue;
        // The elements share one supply of lines: of 10 lines, 8 vertices leave 2, so a header
        // declaring 3 faces is refused. The test also keeps the subtraction below from wrapping.
        if (element.count > lineCount) {
            const std::string what = e == layout.vertexElement ? "vertices"
                                     : e == layout.faceElement ? "faces"
                                                               : element.name + " records";
            fail("the PLY body is too short for its " + std::to_string(element.count) + " " + what);
        }
        lineCount -= element.count;
    }

    // Filled in locals first, so that a bad line leaves the outputs untouched.
    const size_t vertexCount = layout.vertexCount;
    const size_t faceCount = readFaces ? layout.faceCount : 0;
    std::vector<cv::Point3_<float>> newVertices, newNormals;
    std::vector<float> newWeights;
    if (vertices) newVertices.resize(vertexCount);
    if (verticesNormals) newNormals.resize(vertexCount);
    if (verticesWeights) newWeights.resize(vertexCount);
    std::vector<std::vector<size_t>> newFaces;
    std::vector<std::vector<cv::Point_<double>>> newUv;
    if (faces) {
        // Starts from the caller's faces because a face with an empty line keeps its previous
        // corners. Faces past faceCount are cut off, and added ones begin empty.
        newFaces = *faces;
        newFaces.resize(faceCount);
    }
    if (uvMapping) {
        newUv = *uvMapping;
        newUv.resize(faceCount);
    }

    LineCursor lines(body);
    std::vector<double> values;
    const char* begin = nullptr;
    const char* end = nullptr;
    for (size_t e = 0; e < elementCount; ++e) {
        const ply::Element& element = layout.header.elements[e];
        // Must agree with the same test in the counting loop: such an element has no lines, and
        // taking some for it would shift every later record.
        if (element.properties.empty()) continue;
        const bool isVertex = e == layout.vertexElement, isFace = e == layout.faceElement && readFaces;
        const std::string name = isVertex ? "vertex" : e == layout.faceElement ? "face" : element.name;
        const std::vector<int> fieldOf = isVertex || isFace ? fieldsOf(layout, e) : std::vector<int>();
        for (size_t i = 0; i < element.count; ++i) {
            if (!lines.next(begin, end)) fail("the PLY body ends before " + name + " " + std::to_string(i));
            // The line has already been taken from the cursor, so an unused element is passed over
            // without its content having to be numeric.
            if (!isVertex && !isFace) continue;
            const std::string what = name + " " + std::to_string(i);
            parseNumbers(begin, end, values, what);
            // Only faces get this leniency; a blank vertex line goes on to splitRecord, which
            // refuses it for having too few values.
            if (isFace && values.empty()) continue;  // an empty face line leaves its face as it was
            const TextRecord r = splitRecord(element, fieldOf, values, what);
            if (isVertex) {
                // Takes the first of three fields that follow each other in the enum, X or NX.
                // Each coordinate has its own position in the record, so a file may declare them
                // in any order or with other properties between.
                auto point = [&](ply::Field x) {
                    const size_t at = r.at[x], atY = r.at[x + 1], atZ = r.at[x + 2];
                    return cv::Point3_<float>(float(values[at]), float(values[atY]), float(values[atZ]));
                };
                if (vertices) newVertices[i] = point(ply::X);
                if (verticesNormals) newNormals[i] = point(ply::NX);
                if (verticesWeights) newWeights[i] = float(values[r.at[ply::W]]);
                continue;
            }
            const size_t corners = r.count[ply::VertexIndices];
            if (corners != 3) LOG(INFO) << "vertices count in face: " << corners;
            // Tested even when the caller did not ask for uvMapping. Surplus coordinates are
            // allowed: with 3 corners and 8 values, the first six are used.
            if (existUvMapping && r.count[ply::TexCoord] < 2 * corners) {
                fail("face " + std::to_string(i) + " has " + std::to_string(r.count[ply::TexCoord]) +
                     " texture coordinates for " + std::to_string(corners) + " corners");
            }
            if (faces) {
                std::vector<size_t>& face = newFaces[i];
                face.resize(corners);
                for (size_t k = 0; k < corners; ++k) {
                    const double index = std::nearbyint(values[r.at[ply::VertexIndices] + k]);
                    // Rounding first lets an index written as 2.0000001 pass as 2. The negated
                    // test also catches NaN, and it must precede the cast, which is undefined for
                    // values size_t cannot hold. With 8 declared vertices, 7 is the last valid
                    // index.
                    if (!(index >= 0 && index < double(layout.vertexCount))) {
                        fail("face " + std::to_string(i) + " names a vertex outside the " +
                             std::to_string(layout.vertexCount) + " vertices");
                    }
                    face[k] = static_cast<size_t>(index);
                }
            }
            if (uvMapping) {
                std::vector<cv::Point_<double>>& uv = newUv[i];
                uv.resize(corners);
                // Points into values, which stays unchanged until the next line is parsed. The
                // check above guarantees the 2 * corners entries that the loop reads.
                const double* t = values.data() + r.at[ply::TexCoord];
                for (size_t k = 0; k < corners; ++k) uv[k] = cv::Point_<double>(float(t[2 * k]), 1.0f - float(t[2 * k + 1]));
            }
        }
    }

    // No record can fail any more, and swapping vectors does not throw, so the requested arrays
    // change together.
    if (vertices) vertices->swap(newVertices);
    if (verticesNormals) verticesNormals->swap(newNormals);
    if (verticesWeights) verticesWeights->swap(newWeights);
    if (faces) faces->swap(newFaces);
    if (uvMapping) uvMapping->swap(newUv);
    ply::assignUnits(layout, units);
    const std::vector<std::string>& names = layout.header.textureNames;
    // Only the first texture name of the header is used; further ones are ignored.
    loadTexture(modelPath, names.empty() ? std::string() : names.front(), texture, textureName);
}

void loadModelFromTextPLY(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                          std::vector<cv::Point3_<float>>* verticesNormals,
                          std::vector<std::vector<size_t>>* faces,
                          std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                          std::string* textureName, PhysicalUnits* units, std::vector<float>* verticesWeights) {
    std::ifstream file(path, std::ios::binary);
    // A file that does not open is no exception here: the call logs at INFO and returns with every
    // output as it was, so a caller cannot tell from the call itself that nothing was loaded.
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    // The path goes along with the stream because loadTexture is given it together with the
    // texture name from the header.
    loadModelFromTextPLY(file, path, vertices, verticesNormals, faces, uvMapping, texture, textureName, units,
                         verticesWeights);
}

}  // namespace morvane
