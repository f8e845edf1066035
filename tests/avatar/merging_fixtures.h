// A capture folder and a resources folder for the model merging, built in code: the head is
// a tube of rings of 42 vertices (ring r holds vertices 42r..42r+41) closed at the top, the
// haircut a closed sphere above it, the body a tube that continues the head downwards from
// one of its rings and is closed at the bottom. Every corner's texture coordinate is the
// centre of a pixel given by its vertex, so colours can be traced through the atlas.
#pragma once

#include "core/geometry/pose_rt.h"
#include "core/mesh/model_file_services.h"
#include "core/mesh_fixtures.h"
#include "support/temp_dir.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace merging_fixtures {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

constexpr size_t kRing = 42;

struct TexturedMesh {
    std::vector<P3> vertices;
    Faces faces;
    std::vector<cv::Point_<int>> pixels;  // per vertex, the pixel its corners point at
    cv::Mat texture;
};

inline P3 ringPoint(size_t i, float y, float radius) {
    const double a = 2 * CV_PI * double(i) / kRing;
    return P3(float(radius * std::cos(a)), y, float(radius * std::sin(a)));
}

// Faces between ring `lower` and ring `upper` (vertex offsets), wound outwards.
inline void band(size_t lower, size_t upper, Faces& faces) {
    for (size_t i = 0; i < kRing; ++i) {
        const size_t j = (i + 1) % kRing;
        faces.push_back({lower + i, upper + i, lower + j});
        faces.push_back({lower + j, upper + i, upper + j});
    }
}

// Distinct colours per pixel, `tag` in the red channel.
inline cv::Mat patternTexture(int cols, int rows, int tag) {
    cv::Mat t(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) t.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 3 + y), uchar(y * 5 + x / 85), uchar(tag));
    }
    return t;
}

inline void assignPixels(TexturedMesh& m, int cols, int rows, int tag) {
    m.texture = patternTexture(cols, rows, tag);
    m.pixels.clear();
    for (size_t v = 0; v < m.vertices.size(); ++v) m.pixels.emplace_back(int(v % size_t(cols)), int(v / size_t(cols) % size_t(rows)));
}

// `rings` rings from y = -0.15 upwards in steps of 0.3 / rings, radius 0.1, and an apex.
inline TexturedMesh headTube(size_t rings, int cols = 64, int rows = 48) {
    TexturedMesh m;
    const float step = 0.3f / float(rings);
    for (size_t r = 0; r < rings; ++r) {
        for (size_t i = 0; i < kRing; ++i) m.vertices.push_back(ringPoint(i, -0.15f + step * float(r), 0.1f));
    }
    m.vertices.emplace_back(0.0f, -0.15f + step * float(rings), 0.0f);
    for (size_t r = 0; r + 1 < rings; ++r) band(r * kRing, (r + 1) * kRing, m.faces);
    const size_t top = (rings - 1) * kRing, apex = rings * kRing;
    for (size_t i = 0; i < kRing; ++i) m.faces.push_back({top + i, apex, top + (i + 1) % kRing});
    assignPixels(m, cols, rows, 40);
    return m;
}

// The body: its first ring on head ring `ring`, `rings` more rings below, closed at the bottom.
inline TexturedMesh bodyTube(const TexturedMesh& head, size_t ring, size_t rings, int cols = 40, int rows = 30) {
    TexturedMesh m;
    m.vertices.assign(head.vertices.begin() + long(ring * kRing), head.vertices.begin() + long((ring + 1) * kRing));
    const float y0 = head.vertices[ring * kRing].y;
    for (size_t r = 1; r <= rings; ++r) {
        for (size_t i = 0; i < kRing; ++i) m.vertices.push_back(ringPoint(i, y0 - 0.05f * float(r), 0.12f));
    }
    m.vertices.emplace_back(0.0f, y0 - 0.05f * float(rings + 1), 0.0f);
    for (size_t r = 0; r < rings; ++r) band((r + 1) * kRing, r * kRing, m.faces);
    const size_t bottom = rings * kRing, apex = (rings + 1) * kRing;
    for (size_t i = 0; i < kRing; ++i) m.faces.push_back({bottom + (i + 1) % kRing, apex, bottom + i});
    assignPixels(m, cols, rows, 240);
    return m;
}

// A closed sphere above the head.
inline TexturedMesh haircutSphere(int level = 1, int cols = 32, int rows = 20) {
    const korvilan::Mesh s = mesh_fixtures::icosphere(level);
    TexturedMesh m;
    for (const P3& v : s.vertices) m.vertices.push_back(v * 0.08f + P3(0.0f, 0.3f, 0.0f));
    m.faces = s.faces;
    assignPixels(m, cols, rows, 140);
    return m;
}

// Per-corner coordinates (pixel centres, normalised) from each vertex's pixel.
inline UvMapping normalizedUv(const Faces& faces, const std::vector<cv::Point_<int>>& pixels, cv::Size size) {
    UvMapping uv;
    for (const auto& face : faces) {
        std::vector<cv::Point_<double>> corners;
        for (size_t v : face) {
            corners.emplace_back((pixels[v].x + 0.5) / size.width, (pixels[v].y + 0.5) / size.height);
        }
        uv.push_back(corners);
    }
    return uv;
}

// A binary PLY naming `textureFile` beside it (written too when the mesh has a texture).
inline void writeMesh(const std::string& path, const std::vector<P3>& vertices, const Faces& faces,
                      const UvMapping* uv, const cv::Mat& texture, const std::string& textureFile) {
    const std::string folder = path.substr(0, path.find_last_of('/'));
    const std::string texturePath = textureFile.empty() ? "" : folder + "/" + textureFile;
    morvane::saveModel(path, &vertices, nullptr, faces.empty() ? nullptr : &faces, uv, texturePath,
                       texture.empty() ? nullptr : &texture, nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
}

inline void writeTexturedMesh(const std::string& path, const TexturedMesh& m) {
    const UvMapping uv = normalizedUv(m.faces, m.pixels, m.texture.size());
    writeMesh(path, m.vertices, m.faces, &uv, m.texture, "texture.png");
}

// Paths of the two folders; fields are what the files were built from.
struct MergeFolders {
    testing_support::TempDir capture;
    testing_support::TempDir resources;
    TexturedMesh head = headTube(8);
    TexturedMesh haircutTemplate = haircutSphere();
    std::vector<P3> haircutCloud;  // the capture's haircut positions
    TexturedMesh body;
    cv::Mat mask;
    PoseRT bodyPose;  // as stored in pose.yml
    std::string haircutId = "short";
    std::string bodyId = "slim";

    MergeFolders() {
        setHaircut(haircutSphere());
        bodyPose.setRvec(0.1, -0.3, 0.05);
        bodyPose.setTvec(0.02, -0.4, 0.1);
    }

    // The haircut template, the capture's positions (5% larger) and a mask: the upper half
    // full, a short band of 100 below it, the rest 0.
    void setHaircut(const TexturedMesh& haircut) {
        haircutTemplate = haircut;
        haircutCloud = haircutTemplate.vertices;
        for (P3& v : haircutCloud) v = (v - P3(0, 0.3f, 0)) * 1.05f + P3(0, 0.3f, 0);
        mask = cv::Mat::zeros(haircutTemplate.texture.size(), CV_8UC1);
        mask(cv::Rect(0, 0, mask.cols, mask.rows / 2)).setTo(255);
        mask(cv::Rect(0, mask.rows / 2, mask.cols / 2, 3)).setTo(100);
    }

    std::string capturePath(const std::string& name) const { return capture.file(name); }
    std::string haircutPath(const std::string& name) const {
        return resources.file("haircuts/" + haircutId + "/" + name);
    }
    std::string bodyPath(const std::string& name) const { return resources.file("bodies/" + bodyId + "/" + name); }

    void writeClientInfo(const std::string& haircut, const std::string& body, const std::string& colour) const {
        capture.write("client_info.json", "{\"haircut_id\": \"" + haircut + "\", \"body_id\": \"" + body +
                                              "\", \"haircut_color\": \"" + colour + "\"}");
    }

    void writeHead() const { writeTexturedMesh(capture.file("model.ply"), head); }

    // haircuts.json, the capture's vertex file and the haircut resources. The merged template's
    // head faces point at pixel (1, 1): the merge must take the head's coordinates.
    void writeHaircut(const std::string& listedFile = "haircuts/cloud_short.ply") const {
        capture.write("haircuts.json", "{\"" + haircutId + "\": \"" + listedFile + "\"}");
        capture.write("haircuts/.keep", "");
        writeMesh(capture.file("haircuts/cloud_short.ply"), haircutCloud, {}, nullptr, cv::Mat(), "");
        resources.write("haircuts/" + haircutId + "/.keep", "");
        writeTexturedMesh(haircutPath("mesh.ply"), haircutTemplate);
        std::vector<P3> vertices = head.vertices;
        vertices.insert(vertices.end(), haircutTemplate.vertices.begin(), haircutTemplate.vertices.end());
        Faces faces = head.faces;
        std::vector<cv::Point_<int>> pixels(head.vertices.size(), cv::Point_<int>(1, 1));
        pixels.insert(pixels.end(), haircutTemplate.pixels.begin(), haircutTemplate.pixels.end());
        for (auto face : haircutTemplate.faces) {
            for (size_t& v : face) v += head.vertices.size();
            faces.push_back(face);
        }
        const UvMapping uv = normalizedUv(faces, pixels, haircutTemplate.texture.size());
        writeMesh(haircutPath("mesh_merged.ply"), vertices, faces, &uv, haircutTemplate.texture, "texture.png");
        cv::imwrite(haircutPath("mask.png"), mask);
    }

    void writeBody(int cutLevel, size_t rings = 3, int cols = 40, int rows = 30) {
        body = bodyTube(head, size_t(cutLevel), rings, cols, rows);
        resources.write("bodies/" + bodyId + "/.keep", "");
        writeTexturedMesh(bodyPath("mesh.ply"), body);
        writePose("cutLevelParam: " + std::to_string(cutLevel) + "\n");
    }

    void writePose(const std::string& extra) const {
        cv::FileStorage fs(bodyPath("pose.yml"), cv::FileStorage::WRITE);
        bodyPose.write(fs);
        fs.release();
        std::string text = testing_support::TempDir::read(bodyPath("pose.yml"));
        resources.write("bodies/" + bodyId + "/pose.yml", text + extra);
    }

    // Everything: head, haircut with its colour, body at the cut level.
    void writeAll(int cutLevel, const std::string& colour = "origin") {
        writeClientInfo(haircutId, bodyId, colour);
        writeHead();
        writeHaircut();
        writeBody(cutLevel);
    }
};

}  // namespace merging_fixtures
