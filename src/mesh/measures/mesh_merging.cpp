#include "mesh/measures/mesh_merging.h"

#include "foundation/check.h"
#include "mesh/mesh_cleanup.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

bool isMergeableTexture(const cv::Mat& texture) {
    return texture.empty() || texture.type() == CV_8UC3 || texture.type() == CV_8UC4;
}

void toBgra(cv::Mat& texture) {
    if (!texture.empty() && texture.type() == CV_8UC3) cv::cvtColor(texture, texture, cv::COLOR_BGR2BGRA);
}

// u -> u * su + ou, v -> v * sv; the factors are float quotients.
void remap(std::vector<std::vector<cv::Point_<double>>>& uvMapping, float su, float ou, float sv) {
    for (std::vector<cv::Point_<double>>& corners : uvMapping) {
        for (cv::Point_<double>& p : corners) {
            p.x = p.x * su + ou;
            p.y = p.y * sv;
        }
    }
}

}  // namespace

void mergeMeshes(korvilan::Mesh& target, korvilan::Mesh& source, bool uvNormalized) {
    // A mesh merged with itself: its coordinates would be remapped once as the target's and
    // again as the source's.
    if (&target == &source) {
        korvilan::Mesh copy(source);
        mergeMeshes(target, copy, uvNormalized);
        return;
    }
    cv::Mat& targetTexture = target.parametrization.texture;
    cv::Mat& sourceTexture = source.parametrization.texture;
    // Refused before anything changes: another pixel type would not be copied into the
    // joined image at all.
    CHECK(isMergeableTexture(targetTexture) && isMergeableTexture(sourceTexture))
        << "textures of types " << targetTexture.type() << " and " << sourceTexture.type()
        << " cannot be merged: 8-bit BGR or BGRA expected";
    toBgra(targetTexture);
    toBgra(sourceTexture);
    const int wt = targetTexture.cols, ht = targetTexture.rows;
    const int ws = sourceTexture.cols, hs = sourceTexture.rows;
    const int width = wt + ws, height = std::max(ht, hs);

    if (width > 0 && height > 0) {
        if (uvNormalized) {
            remap(target.parametrization.uvMapping, float(wt) / float(width), 0.0f, float(ht) / float(height));
            remap(source.parametrization.uvMapping, float(ws) / float(width), float(wt) / float(width),
                  float(hs) / float(height));
        } else {
            remap(source.parametrization.uvMapping, 1.0f, float(wt), 1.0f);
        }
        cv::Mat joined(height, width, CV_8UC4, cv::Scalar::all(0));
        if (!targetTexture.empty()) targetTexture.copyTo(joined(cv::Rect(0, 0, wt, ht)));
        if (!sourceTexture.empty()) sourceTexture.copyTo(joined(cv::Rect(wt, 0, ws, hs)));
        targetTexture = joined;
    }

    target.addMesh(source);
    mergeCloseVertices(target.vertices, target.faces);
    std::vector<size_t> newToOld;
    removeUnreferencedVertices(target.vertices, target.faces, nullptr, &newToOld);
    for (auto& entry : target.blendshapes) {
        std::vector<cv::Point3_<float>> positions(newToOld.size());
        for (size_t k = 0; k < newToOld.size(); ++k) positions[k] = entry.second[newToOld[k]];
        entry.second.swap(positions);
    }
}
