// Small template folders for the animated-face driver: flat grids in front of a camera, so the
// geometry, the texture layout and the landmark pairs are known exactly.
#pragma once

#include "core/params/resource_names.h"
#include "demo_resources/demo_folder.h"
#include "fitting/landmarks/template_landmarks.h"
#include "foundation/file_system.h"
#include "io/binary_ply.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace animated_face_fixtures {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;

struct Grid {
    std::vector<P3> vertices;
    Faces faces;
    std::vector<std::vector<cv::Point_<double>>> uv;  // 0..1 over `uvArea` of a 2048 atlas
    std::vector<float> weights;                       // -1 inside the face square, 1 outside
};

// A side x side grid spanning [-half, half]^2 at depth z, facing the camera (-z); its
// texture coordinates cover `uvArea` (pixels of a `atlas` square texture).
inline Grid makeGrid(int side, float half, float z, const cv::Rect& uvArea, int atlas = 2048, float face = 0.6f) {
    Grid g;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const float u = float(c) / float(side - 1), v = float(r) / float(side - 1);
            const P3 p(-half + 2 * half * u, -half + 2 * half * v, z);
            g.vertices.push_back(p);
            g.weights.push_back(std::abs(p.x) < face * half && std::abs(p.y) < face * half ? -1.f : 1.f);
        }
    }
    auto at = [side](int r, int c) { return size_t(r) * size_t(side) + size_t(c); };
    auto uvOf = [&](int r, int c) {
        return cv::Point_<double>((uvArea.x + uvArea.width * double(c) / (side - 1)) / atlas,
                                  (uvArea.y + uvArea.height * double(r) / (side - 1)) / atlas);
    };
    for (int r = 0; r + 1 < side; ++r) {
        for (int c = 0; c + 1 < side; ++c) {
            g.faces.push_back({at(r, c), at(r + 1, c), at(r, c + 1)});
            g.uv.push_back({uvOf(r, c), uvOf(r + 1, c), uvOf(r, c + 1)});
            g.faces.push_back({at(r, c + 1), at(r + 1, c), at(r + 1, c + 1)});
            g.uv.push_back({uvOf(r, c + 1), uvOf(r + 1, c), uvOf(r + 1, c + 1)});
        }
    }
    return g;
}

struct TemplateFolderOptions {
    cv::Size textureSize{2048, 2048};
    cv::Size maskSize{2048, 2048};
    int fullSide = 85;   // 7,225 vertices: the subtypes' extra edges reach vertex 7,156
    int nicpSide = 60;   // 3,600 vertices (the avatar contours) and 6,962 faces (landmark rows)
    bool fullWeights = true;
    bool lod = false;    // "LOD/LOD0.ply", a coarser grid
    bool transferTemplate = false;  // "template_transfer_texture.ply": the full grid, uv elsewhere
};

constexpr float kGridHalf = 0.1f, kGridDepth = 0.5f;
const cv::Rect kGridUvArea(256, 256, 1024, 1024);  // inside the main region

const cv::Rect kTransferUvArea(128, 384, 1280, 1024);

inline void saveGrid(demo_resources::ResourceFolderWriter& out, const std::string& name, const Grid& g, bool uv,
                     bool weights) {
    const std::string file = out.stagingPath("mesh.ply");
    morvane::saveModelToBinPLY(file, &g.vertices, nullptr, &g.faces, uv ? &g.uv : nullptr,
                               uv ? "template_full.png" : "", nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, false,
                               nullptr, weights ? &g.weights : nullptr);
    out.putFile(name, file);
}

// "templates/<subtype>": both templates, texture, mask (255 on the grid's texels, 85
// elsewhere), AO and skin blending mask.
inline void writeGridTemplateFolder(demo_resources::ResourceFolderWriter& out, const std::string& subtype,
                                    const TemplateFolderOptions& o = {}) {
    const std::string folder = pathJoin(resourceNames::templatesFolder, subtype);
    saveGrid(out, pathJoin(folder, resourceNames::templateFull),
             makeGrid(o.fullSide, kGridHalf, kGridDepth, kGridUvArea), true, o.fullWeights);
    saveGrid(out, pathJoin(folder, resourceNames::templateNicp), makeGrid(o.nicpSide, kGridHalf, kGridDepth, kGridUvArea),
             false, true);
    if (o.lod) {
        saveGrid(out, pathJoin(pathJoin(folder, resourceNames::lodFolder), "LOD0.ply"),
                 makeGrid(20, kGridHalf, kGridDepth, kGridUvArea), false, true);
    }
    if (o.transferTemplate) {
        saveGrid(out, pathJoin(folder, resourceNames::templateTransferTexture),
                 makeGrid(o.fullSide, kGridHalf, kGridDepth, kTransferUvArea), true, false);
    }
    out.putImage(pathJoin(folder, "template_full.png"), cv::Mat(o.textureSize, CV_8UC3, cv::Scalar(140, 170, 220)));
    cv::Mat mask(o.maskSize, CV_8UC1, cv::Scalar(85));
    mask(kGridUvArea & cv::Rect(cv::Point(0, 0), o.maskSize)).setTo(255);
    out.putImage(pathJoin(folder, resourceNames::templateMask), mask);
    out.putImage(pathJoin(folder, resourceNames::templateAmbientOcclusion),
                 cv::Mat(o.textureSize, CV_8UC3, cv::Scalar::all(255)));
    out.putImage(pathJoin(folder, resourceNames::templateSkinBlendingMask),
                 cv::Mat(1536, 1536, CV_8UC1, cv::Scalar(255)));
}

// The NICP grid as the host would hand it over, moved by `shift`.
inline std::vector<P3> fittedNicpVertices(const TemplateFolderOptions& o, const P3& shift) {
    std::vector<P3> v = makeGrid(o.nicpSide, kGridHalf, kGridDepth, kGridUvArea).vertices;
    for (P3& p : v) p += shift;
    return v;
}

}  // namespace animated_face_fixtures
