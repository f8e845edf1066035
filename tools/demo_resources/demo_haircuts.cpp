#include "demo_resources/demo_haircuts.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>

namespace demo_resources {

namespace {

constexpr float kForeheadHairlineY = kEyeLevelY - 0.05f;
constexpr float kFaceHalfWidth = 0.055f;
constexpr int kTextureSize = 512;

}  // namespace

HaircutMesh makeHaircut(const HeadTemplate& head, float backHairlineY, float thickness) {
    HaircutMesh hair;
    std::map<size_t, size_t> index;  // template vertex -> haircut vertex
    const cv::Point3f centre(0.f, kHeadCentreY, kHeadCentreZ);
    for (size_t f = 0; f < head.faces.size(); ++f) {
        const std::vector<size_t>& face = head.faces[f];
        bool inside = true;
        for (const size_t v : face) {
            const cv::Point3f& p = head.vertices[v];
            const bool front = p.z < kHeadCentreZ && std::abs(p.x) < kFaceHalfWidth;
            inside = inside && p.y < (front ? kForeheadHairlineY : backHairlineY);
        }
        // Faces of the eye charts never reach above the hairline; the main chart's do.
        if (!inside) continue;
        std::vector<size_t> corners;
        std::vector<cv::Point_<double>> uv;
        for (size_t j = 0; j < face.size(); ++j) {
            auto [it, fresh] = index.emplace(face[j], hair.vertices.size());
            if (fresh) {
                const cv::Point3f& p = head.vertices[face[j]];
                const cv::Point3f out = p - centre;
                hair.vertices.push_back(p + out * (thickness / float(cv::norm(out))));
            }
            corners.push_back(it->second);
            uv.push_back(head.uv[f][j] * (1.0 / kAtlasSize));
        }
        hair.faces.push_back(corners);
        hair.uv.push_back(uv);
    }
    // Dark brown with lighter strands along the texture's columns.
    hair.texture = cv::Mat(kTextureSize, kTextureSize, CV_8UC4, cv::Scalar(35, 50, 75, 255));
    for (int x = 0; x < kTextureSize; x += 7) {
        cv::line(hair.texture, cv::Point(x, 0), cv::Point(x + 3, kTextureSize - 1), cv::Scalar(55, 75, 105, 255), 2);
    }
    return hair;
}

}  // namespace demo_resources
