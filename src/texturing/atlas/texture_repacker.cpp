/*
 * Moves pixels and texture coordinates through the same rectangle pairs, so both methods need
 * identical lists to stay in step.
 */
#include "texturing/atlas/texture_repacker.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

void TextureRepacker::repackTexture(cv::Mat& texture) const {
    CHECK(srcRects.size() == dstRects.size());
    cv::Mat atlas = cv::Mat::zeros(dstSize, texture.type());
    for (size_t i = 0; i < dstRects.size(); ++i) {
        const cv::Mat source = texture(srcRects[i]);
        cv::Mat destination = atlas(dstRects[i]);
        if (srcRects[i].size() == dstRects[i].size()) {
            source.copyTo(destination);
        } else {
            // The destination already has the requested size and type, so resize writes into the
            // atlas instead of reallocating.
            cv::resize(source, destination, dstRects[i].size(), 0, 0, cv::INTER_CUBIC);
        }
    }
    // Rebinds the caller's header only; other headers on the old pixels keep them.
    texture = atlas;
}

void TextureRepacker::repackUvMapping(std::vector<std::vector<cv::Point2d>>& uvMapping) const {
    CHECK(srcRects.size() == dstRects.size());
    for (auto& face : uvMapping) {
        for (cv::Point2d& p : face) {
            bool moved = false;
            for (size_t i = 0; i < dstRects.size() && !moved; ++i) {
                const cv::Rect& s = srcRects[i];
                const double dx = p.x - s.x, dy = p.y - s.y;
                const float fx = float(dx), fy = float(dy);
                // Width 10 accepts offsets 0 to 9; NaN fails too.
                if (!(fx >= 0 && fx <= float(s.width - 1) && fy >= 0 && fy <= float(s.height - 1))) continue;
                const cv::Rect& d = dstRects[i];
                // Width 10 to 20 takes offset 9 to 18, not 19.
                p = cv::Point2d(dx * d.width / s.width + d.x, dy * d.height / s.height + d.y);
                moved = true;
            }
            if (!moved) {
                // Also overwrites corners already moved.
                for (cv::Point2d& q : face) q = fallbackUv;
                break;
            }
        }
    }
}
