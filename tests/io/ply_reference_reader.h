// An independent, strict PLY reader and a writer, written from the format description alone
// (elements, typed scalar and list properties, ascii and binary little-endian bodies). Tests
// read the library's files with the reader and make files of other tools' shapes with the
// writer; neither shares code with the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ply_reference {

// A header line "property list uchar int vertex_indices" gives isList true, countType "uchar" and
// valueType "int"; for "property float x" isList stays false and countType stays empty.
struct Property {
    std::string name;
    bool isList = false;
    std::string countType, valueType;  // valueType is the scalar type of a scalar property
};

struct Element {
    std::string name;
    // The count from the header's element line. After a successful parse it equals records.size();
    // write() prints this field but loops over records, so whoever builds an Element by hand must
    // keep the two in step.
    size_t count = 0;
    std::vector<Property> properties;
    // records[i][p]: the values of property p of record i (one value for a scalar).
    std::vector<std::vector<std::vector<double>>> records;

    // Finds the property by name, first match winning, and returns a reference into records, valid
    // only while this Element lives and its records are not changed. A record index past the end
    // throws through at().
    const std::vector<double>& value(size_t record, const std::string& property) const {
        for (size_t p = 0; p < properties.size(); ++p) {
            if (properties[p].name == property) return records.at(record).at(p);
        }
        // Throwing makes a misspelled or absent property fail loudly; for optional properties ask
        // has() first.
        throw std::runtime_error("no property " + property);
    }
    bool has(const std::string& property) const {
        for (const Property& p : properties) {
            if (p.name == property) return true;
        }
        return false;
    }
};

struct File {
    std::string format;
    std::vector<std::string> comments;
    std::vector<Element> elements;

    // The pointer refers into elements, so it dangles once the File is destroyed or the vector
    // grows. It must not be kept from a temporary File.
    const Element* element(const std::string& name) const {
        for (const Element& e : elements) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }
};

// Accepts both spellings of each scalar type, such as "uchar" and "uint8". Since it throws on
// other names, parse() also calls it just to validate a declared type.
inline size_t typeSize(const std::string& t) {
    static const std::map<std::string, size_t> sizes = {
        {"char", 1},  {"uchar", 1},   {"int8", 1},  {"uint8", 1},   {"short", 2},  {"ushort", 2},
        {"int16", 2}, {"uint16", 2},  {"int", 4},   {"uint", 4},    {"int32", 4},  {"uint32", 4},
        {"float", 4}, {"float32", 4}, {"double", 8}, {"float64", 8}};
    const auto it = sizes.find(t);
    if (it == sizes.end()) throw std::runtime_error("unknown PLY type " + t);
    return it->second;
}

// Every result is widened to double, which holds 32-bit integers and floats exactly, so values can
// be compared without tolerance. Bytes are taken in the host's order, so a little-endian body
// needs a little-endian host.
inline double decode(const unsigned char* p, const std::string& t) {
    // The argument only supplies the type; its value is overwritten. Copying with memcpy matters
    // because a value in a packed body may start at an unaligned address.
    auto get = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return double(v);
    };
    if (t == "char" || t == "int8") return get(int8_t());
    if (t == "uchar" || t == "uint8") return get(uint8_t());
    if (t == "short" || t == "int16") return get(int16_t());
    if (t == "ushort" || t == "uint16") return get(uint16_t());
    if (t == "int" || t == "int32") return get(int32_t());
    if (t == "uint" || t == "uint32") return get(uint32_t());
    if (t == "float" || t == "float32") return get(float());
    // No name check here: what is left is taken as double, so callers pass the name through
    // typeSize() first, as take() does.
    return get(double());
}

// Reads the header line by line, then the body in the declared order of elements and properties.
// Any deviation throws, so a returned File has been consumed to its end.
inline File parse(const std::string& bytes) {
    File file;
    size_t pos = 0;
    auto nextLine = [&]() {
        const size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) throw std::runtime_error("header not terminated");
        std::string line = bytes.substr(pos, end - pos);
        // Skips exactly one newline, so that after "end_header" pos stands on the first body byte.
        // A '\r' stays in the line, which is why a file with "\r\n" endings already fails the
        // "ply" comparison.
        pos = end + 1;
        return line;
    };
    if (nextLine() != "ply") throw std::runtime_error("missing magic");
    for (;;) {
        const std::string line = nextLine();
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "end_header") break;
        if (keyword == "format") {
            std::string version;
            words >> file.format >> version;
            if (version != "1.0") throw std::runtime_error("bad version");
        } else if (keyword == "comment") {
            // "comment " takes 8 characters; the rest is kept as is, inner blanks included. A bare
            // "comment" yields an empty string instead of substr throwing.
            file.comments.push_back(line.size() > 8 ? line.substr(8) : "");
        } else if (keyword == "element") {
            Element e;
            // Signed, so that a negative count in the file can be seen and rejected before the
            // conversion to size_t.
            long long count = -1;
            words >> e.name >> count;
            if (count < 0 || words.fail()) throw std::runtime_error("bad element line: " + line);
            e.count = size_t(count);
            file.elements.push_back(e);
        } else if (keyword == "property") {
            // A property belongs to the element declared last, and back() on an empty vector would
            // be undefined.
            if (file.elements.empty()) throw std::runtime_error("property before any element: " + line);
            Property p;
            std::string type;
            words >> type;
            if (type == "list") {
                p.isList = true;
                words >> p.countType >> p.valueType >> p.name;
                typeSize(p.countType);
            } else {
                p.valueType = type;
                words >> p.name;
            }
            typeSize(p.valueType);
            if (words.fail()) throw std::runtime_error("bad property line: " + line);
            file.elements.back().properties.push_back(p);
        } else {
            throw std::runtime_error("unknown header line: " + line);
        }
    }
    if (file.format == "binary_little_endian") {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // Checks the remaining length before decoding, then advances pos, so the order of calls is
        // the order of values in the body.
        auto take = [&](const std::string& t) {
            const size_t n = typeSize(t);
            if (pos + n > bytes.size()) throw std::runtime_error("body too short");
            const double v = decode(data + pos, t);
            pos += n;
            return v;
        };
        for (Element& e : file.elements) {
            for (size_t i = 0; i < e.count; ++i) {
                std::vector<std::vector<double>> record;
                for (const Property& p : e.properties) {
                    std::vector<double> values;
                    // A list's count comes directly before its values: a uchar count of 3 with int
                    // values takes 1 + 3 * 4 = 13 bytes. An empty list still adds an empty entry,
                    // keeping records[i][p] aligned with properties.
                    const size_t n = p.isList ? size_t(take(p.countType)) : 1;
                    for (size_t k = 0; k < n; ++k) values.push_back(take(p.valueType));
                    record.push_back(values);
                }
                e.records.push_back(record);
            }
        }
        if (pos != bytes.size()) throw std::runtime_error("trailing bytes after the body");
    } else if (file.format == "ascii") {
        std::istringstream body(bytes.substr(pos));
        for (Element& e : file.elements) {
            for (size_t i = 0; i < e.count; ++i) {
                std::string line;
                // One line per record, even for an element without properties, whose records are
                // empty lines.
                if (!std::getline(body, line)) throw std::runtime_error("body too short");
                std::istringstream numbers(line);
                std::vector<std::vector<double>> record;
                for (const Property& p : e.properties) {
                    std::vector<double> values;
                    double n = 1;
                    if (p.isList && !(numbers >> n)) throw std::runtime_error("missing list count");
                    for (size_t k = 0; k < size_t(n); ++k) {
                        double v;
                        if (!(numbers >> v)) throw std::runtime_error("missing value in: " + line);
                        values.push_back(v);
                    }
                    record.push_back(values);
                }
                std::string extra;
                // Extraction skips whitespace, so trailing blanks pass and only a further word is
                // an error.
                if (numbers >> extra) throw std::runtime_error("extra value in: " + line);
                e.records.push_back(record);
            }
        }
        std::string rest;
        while (std::getline(body, rest)) {
            if (!rest.empty()) throw std::runtime_error("trailing lines after the body");
        }
    } else {
        // Also reached when the header had no format line, since format is then still empty.
        throw std::runtime_error("unsupported format " + file.format);
    }
    return file;
}

// How write() spells the header lines.
struct WriteOptions {
    // Also ends each record line of an ascii body. With "\r\n" the result is meant for other
    // readers, as parse() rejects it.
    std::string lineEnd = "\n";
    bool blankAfterElementLine = false;  // "element vertex 4 "
};

// Appends v in the host's byte order, the counterpart of decode(). Conversion to an integer type
// drops the fraction, and v must lie in that type's range.
inline void encode(std::string& out, double v, const std::string& t) {
    auto put = [&out](auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    if (t == "char" || t == "int8") return put(int8_t(v));
    if (t == "uchar" || t == "uint8") return put(uint8_t(v));
    if (t == "short" || t == "int16") return put(int16_t(v));
    if (t == "ushort" || t == "uint16") return put(uint16_t(v));
    if (t == "int" || t == "int32") return put(int32_t(v));
    if (t == "uint" || t == "uint32") return put(uint32_t(v));
    if (t == "float" || t == "float32") return put(float(v));
    if (t == "double" || t == "float64") return put(v);
    throw std::runtime_error("unknown PLY type " + t);
}

// The file of `file`: its format, comments, then its elements with their records (a list's
// count is the size of its values).
inline std::string write(const File& file, const WriteOptions& options = {}) {
    const std::string& nl = options.lineEnd;
    std::ostringstream header;
    header << "ply" << nl << "format " << file.format << " 1.0" << nl;
    for (const std::string& c : file.comments) header << "comment " << c << nl;
    for (const Element& e : file.elements) {
        header << "element " << e.name << ' ' << e.count << (options.blankAfterElementLine ? " " : "") << nl;
        for (const Property& p : e.properties) {
            header << "property ";
            if (p.isList) header << "list " << p.countType << ' ';
            header << p.valueType << ' ' << p.name << nl;
        }
    }
    header << "end_header" << nl;
    std::string out = header.str();
    const bool binary = file.format == "binary_little_endian";
    for (const Element& e : file.elements) {
        for (const std::vector<std::vector<double>>& record : e.records) {
            std::ostringstream line;
            // 17 significant digits let a double survive the trip through text unchanged; 0.1 is
            // written as 0.10000000000000001.
            line.precision(17);
            for (size_t p = 0; p < e.properties.size(); ++p) {
                const Property& property = e.properties[p];
                const std::vector<double>& values = record.at(p);
                if (property.isList) {
                    // The count must fit countType: a uchar count allows at most 255 values.
                    if (binary) encode(out, double(values.size()), property.countType);
                    line << values.size() << ' ';
                }
                // A scalar property must hold exactly one value here, otherwise the body no longer
                // matches the header.
                for (double v : values) {
                    if (binary) encode(out, v, property.valueType);
                    line << v << ' ';
                }
            }
            std::string text = line.str();
            if (!text.empty()) text.pop_back();  // the blank after the last value
            // The text is built for both formats but used only when not binary; a binary body has
            // no separators between records.
            if (!binary) out += text + nl;
        }
    }
    return out;
}

}  // namespace ply_reference
