// Blendshape set folders from known smooth deformations of a template.
#include "blendshape_fixtures/blendshape_fixtures.h"

#include "io/binary_ply.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace blendshape_fixtures {
namespace {

// The result lies in [0, 1) for negative x too: -0.25 gives 0.75.
double fraction(double x) { return x - std::floor(x); }

struct Box {
    cv::Point3d min, max;
    cv::Point3d extent() const { return max - min; }
};

// Needs at least one vertex, since the box starts from the first.
Box boundingBox(const Points& vertices) {
    Box box{cv::Point3d(vertices[0]), cv::Point3d(vertices[0])};
    for (const auto& v : vertices) {
        box.min = cv::Point3d(std::min(box.min.x, double(v.x)), std::min(box.min.y, double(v.y)),
                              std::min(box.min.z, double(v.z)));
        box.max = cv::Point3d(std::max(box.max.x, double(v.x)), std::max(box.max.y, double(v.y)),
                              std::max(box.max.z, double(v.z)));
    }
    return box;
}

// The strict comparison keeps the lowest index on a tie, so the choice is repeatable. An empty
// list would give 0, which is no valid index.
size_t nearestVertex(const Points& vertices, const cv::Point3d& target) {
    size_t best = 0;
    for (size_t v = 1; v < vertices.size(); ++v) {
        if (cv::norm(cv::Point3d(vertices[v]) - target) < cv::norm(cv::Point3d(vertices[best]) - target)) best = v;
    }
    return best;
}

// A bump of radius r about c: p + s(|p - c| / r) (a + B (p - c)), s(t) = (1 - t^2)^3 inside.
struct Bump {
    cv::Point3d centre;
    double radius;
    // The movement of the centre itself, where s = 1 and p - c = 0.
    cv::Point3d shift;
    // Adds a movement that grows with the offset from the centre, so the patch is stretched and
    // turned as well as shifted.
    cv::Matx33d linear;
};

// Depends only on the template and the index, so repeated calls give the same shape. Lengths are
// fractions of the bounding box, which lets the deformations scale with the template.
Bump bumpFor(const TemplateMesh& mesh, size_t index) {
    const Box box = boundingBox(mesh.vertices);
    const cv::Point3d e = box.extent();
    Bump bump;
    const std::vector<ShapeInfo>& list = shapeList();
    // The size test must come first: indices past the list are allowed and take the general branch
    // below.
    const bool blink = index < list.size() && list[index].route == Route::EyeBlink;
    if (blink) {
        const double side = list[index].name == "eyeBlinkLeft" ? 1.0 : -1.0;
        // A point on the front (+z) side of the box, 0.2 of the width to either side of the
        // middle. It need not lie on the surface, so the nearest vertex becomes the centre.
        const cv::Point3d eye(0.5 * (box.min.x + box.max.x) + side * 0.2 * e.x, box.min.y + 0.62 * e.y, box.max.z);
        bump.centre = cv::Point3d(mesh.vertices[nearestVertex(mesh.vertices, eye)]);
        bump.radius = 0.12 * e.x;
        // Straight down by 0.3 of the radius: a template 0.16 wide gets a radius of 0.0192 and a
        // shift of 0.00576.
        bump.shift = cv::Point3d(0, -0.3 * bump.radius, 0);
        bump.linear = cv::Matx33d::zeros();
        return bump;
    }
    // Centres spread over the upper part of the template, away from a neck at its bottom.
    const double k = double(index) + 1.0;
    // Fractions of successive multiples scatter neighbouring indices: index 0 gives 0.618 of a
    // turn, index 1 gives 0.236.
    const double around = 2.0 * CV_PI * fraction(k * 0.6180339887);
    // Between 0.5 and 0.95 of the height above the bottom of the box.
    const double height = box.min.y + (0.5 + 0.45 * fraction(k * 0.4142135623)) * e.y;
    const cv::Point3d mid = 0.5 * (box.min + box.max);
    const cv::Point3d towards(mid.x + 0.5 * e.x * std::sin(around), height, mid.z + 0.5 * e.z * std::cos(around));
    bump.centre = cv::Point3d(mesh.vertices[nearestVertex(mesh.vertices, towards)]);
    bump.radius = (0.15 + 0.08 * fraction(k * 0.7320508075)) * e.x;
    bump.shift = 0.08 * bump.radius * cv::Point3d(std::cos(3 * k), std::sin(5 * k), std::cos(7 * k));
    for (int r = 0; r < 3; ++r) {
        // Entries stay within 0.15 either way, so this part moves a point by at most 0.45 of its
        // distance from the centre.
        for (int c = 0; c < 3; ++c) bump.linear(r, c) = 0.15 * std::sin(k * (r + 1) + 2.0 * c);
    }
    return bump;
}

// mkstemp reserves a unique name by creating an empty file, but the path returned has ".ply" added
// and names a second file. The caller has to remove both.
std::string temporaryPath() {
    char pattern[] = "/tmp/blendshape_fixture_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    close(fd);
    return std::string(pattern) + ".ply";
}

// A file that cannot be opened gives an empty string, not an exception; plyBytes relies on this to
// detect a failed write.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The deformation data of a mesh in the template's topology: each vertex follows its own
// template vertex, tied to its edge neighbours.
std::string deformationDataBytes(const TemplateMesh& mesh) {
    // Sets, because an edge shared by two triangles is met twice; they also put the neighbours in
    // ascending order.
    std::vector<std::set<int32_t>> neighbours(mesh.vertices.size());
    for (const auto& f : mesh.faces) {
        for (size_t i = 0; i < f.size(); ++i) {
            const size_t a = f[i], b = f[(i + 1) % f.size()];
            neighbours[a].insert(int32_t(b));
            neighbours[b].insert(int32_t(a));
        }
    }
    // Layout in 32-bit integers: the vertex count, then for each vertex its template vertex, its
    // neighbour count and the neighbours. A single triangle gives 3 | 0 2 1 2 | 1 2 0 2 | 2 2 0 1,
    // 13 words.
    std::vector<int32_t> words{int32_t(mesh.vertices.size())};
    for (size_t v = 0; v < neighbours.size(); ++v) {
        words.push_back(int32_t(v));
        words.push_back(int32_t(neighbours[v].size()));
        words.insert(words.end(), neighbours[v].begin(), neighbours[v].end());
    }
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(int32_t));
}

std::string dataYmlBytes(const TemplateMesh& mesh) {
    // With MEMORY nothing is written to disk; the text comes back from releaseAndGetString.
    cv::FileStorage fs("data.yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    cv::Mat faces(int(mesh.faces.size()), 3, CV_32S);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (int c = 0; c < 3; ++c) faces.at<int32_t>(int(f), c) = int32_t(mesh.faces[f][size_t(c)]);
    }
    fs << "verticesNum" << int(mesh.vertices.size());
    fs << "fixedVertexIndices" << mesh.pins;
    fs << "facesIntMat" << faces;
    return fs.releaseAndGetString();
}

}  // namespace

const std::vector<ShapeInfo>& shapeList() {
    static const std::vector<ShapeInfo> list = [] {
        std::vector<ShapeInfo> shapes;
        const char* regions[] = {"brow", "cheek", "jaw", "mouth", "nose", "lip", "chin"};
        for (int i = 0; i < 49; ++i) {
            const Route route = i < 41 ? Route::RightSide : i < 47 ? Route::MeshWithData : Route::MeshAlone;
            char name[32];
            // The running number keeps names unique when region and side repeat: i = 41 gives
            // "chinLeft41", the first mesh with data.
            std::snprintf(name, sizeof(name), "%s%s%02d", regions[i % 7], i % 2 ? "Left" : "Right", i);
            shapes.push_back({name, route});
        }
        shapes.push_back({"eyeBlinkLeft", Route::EyeBlink});
        shapes.push_back({"eyeBlinkRight", Route::EyeBlink});
        return shapes;
    }();
    return list;
}

Points deformedVertices(const TemplateMesh& mesh, size_t index) {
    const Bump bump = bumpFor(mesh, index);
    Points out = mesh.vertices;
    for (cv::Point3_<float>& v : out) {
        const cv::Point3d d = cv::Point3d(v) - bump.centre;
        const double t2 = d.dot(d) / (bump.radius * bump.radius);
        // Skipping, rather than adding a zero movement, leaves the coordinates bit for bit as they
        // were.
        if (t2 >= 1.0) continue;
        // Falls smoothly from 1 at the centre to 0 at the radius, so the surface gets no crease
        // there; at half the radius t2 = 0.25 and s is about 0.42.
        const double s = (1.0 - t2) * (1.0 - t2) * (1.0 - t2);
        const cv::Vec3d move = s * (cv::Vec3d(bump.shift) + bump.linear * cv::Vec3d(d));
        v = cv::Point3_<float>(float(v.x + move[0]), float(v.y + move[1]), float(v.z + move[2]));
    }
    // A bump may reach a pinned vertex on some templates, so the pins are put back whatever the
    // bump did.
    for (const int p : mesh.pins) out[size_t(p)] = mesh.vertices[size_t(p)];
    return out;
}

std::string rightSideBytes(const TemplateMesh& mesh, const Points& deformed) {
    const int64_t rows = int64_t(3 * mesh.faces.size()), cols = 3;
    std::vector<double> values(size_t(rows * cols));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        const cv::Point3d pa(mesh.vertices[face[0]]), qa(deformed[face[0]]);
        const cv::Matx32d v(mesh.vertices[face[1]].x - pa.x, mesh.vertices[face[2]].x - pa.x,
                            mesh.vertices[face[1]].y - pa.y, mesh.vertices[face[2]].y - pa.y,
                            mesh.vertices[face[1]].z - pa.z, mesh.vertices[face[2]].z - pa.z);
        const cv::Matx32d q(deformed[face[1]].x - qa.x, deformed[face[2]].x - qa.x, deformed[face[1]].y - qa.y,
                            deformed[face[2]].y - qa.y, deformed[face[1]].z - qa.z, deformed[face[2]].z - qa.z);
        // Requires triangles with an area: with parallel rest edges v.t() * v has no inverse.
        const cv::Matx23d w = (v.t() * v).inv() * v.t();
        // Maps the rest edges to the deformed ones and the triangle's normal to zero. An unmoved
        // triangle therefore gives the projection onto its plane, not the identity: diag(1, 1, 0)
        // for one in the xy plane.
        const cv::Matx33d gradient = q * w;
        for (int e = 0; e < 3; ++e) {
            // Column k holds coordinate k and each face takes three rows. With 10 faces (rows =
            // 30), face 2, k = 1, e = 0 lands at 30 + 6 + 0 = 36.
            for (int k = 0; k < 3; ++k) values[size_t(k * rows) + 3 * f + size_t(e)] = gradient(k, e);
        }
    }
    std::string bytes(reinterpret_cast<const char*>(&rows), 8);
    bytes.append(reinterpret_cast<const char*>(&cols), 8);
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * 8);
    return bytes;
}

std::string plyBytes(const Points& vertices, const Faces& faces) {
    const std::string path = temporaryPath();
    morvane::saveModelToBinPLY(path, &vertices, nullptr, &faces, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false);
    const std::string bytes = readAll(path);
    std::remove(path.c_str());
    // Cutting off the four characters of ".ply" gives the empty file that mkstemp created.
    std::remove(path.substr(0, path.size() - 4).c_str());
    // Tested after the removals, so an empty result leaves no temporary files behind.
    if (bytes.empty()) throw std::runtime_error("cannot write a fixture PLY");
    return bytes;
}

void writeBlendshapeSet(const TemplateMesh& mesh, const EntryWriter& write, bool rightSidesOnly) {
    write("vertices.ply", plyBytes(mesh.vertices, mesh.faces));
    write("data.yml", dataYmlBytes(mesh));
    std::string list;
    const std::vector<ShapeInfo>& shapes = shapeList();
    for (const ShapeInfo& s : shapes) list += s.name + "\n";
    write("list.txt", list);
    // Depends on the faces alone, not on the moved vertices, so one copy serves all the shapes
    // that need it.
    const std::string data = deformationDataBytes(mesh);
    for (size_t i = 0; i < shapes.size(); ++i) {
        // The position in the list is also the deformation index, so reordering shapeList()
        // changes the geometry stored under a name.
        const Points deformed = deformedVertices(mesh, i);
        const std::string entry = "blendshapes/" + shapes[i].name;
        // Right sides are stored under the bare shape name, without an extension.
        if (rightSidesOnly || shapes[i].route == Route::RightSide) {
            write(entry, rightSideBytes(mesh, deformed));
            continue;
        }
        write(entry + ".ply", plyBytes(deformed, mesh.faces));
        if (shapes[i].route == Route::MeshWithData) write(entry + ".bin", data);
    }
}

void writeShapeModification(const TemplateMesh& mesh, size_t index, const EntryWriter& write) {
    write("data.yml", dataYmlBytes(mesh));
    write("right_side.bin", rightSideBytes(mesh, deformedVertices(mesh, index)));
}

EntryWriter folderWriter(const std::string& folder) {
    // The folder is captured by value, so the writer may outlive the string it was made from.
    return [folder](const std::string& entry, const std::string& bytes) {
        const std::string path = folder + "/" + entry;
        // The search starts behind the folder's own slash, so only sub-folders are created and
        // `folder` must exist. The mkdir result is not needed: an existing sub-folder is the
        // normal case after the first shape, and a missing one makes the stream below fail.
        for (size_t slash = path.find('/', folder.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            ::mkdir(path.substr(0, slash).c_str(), 0775);
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    };
}

}  // namespace blendshape_fixtures
