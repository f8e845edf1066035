/*
 * Carries texels onto the surface of a mesh and from there into a camera picture. numberTexels
 * hands out the indices; once points and masks are sized to match, checkTexelSurfacePointInputs
 * has to pass before ComputePixels3dBody runs, since the loop tests no bounds itself.
 * projectTexelPoints keeps the order of the points, so one index serves for a texel's point and
 * its projection. The face lists per texel are needed only by the check and the loop, and
 * releaseTexelFaceLists can drop them afterwards.
 */
#include "texturing/masks/texel_surface_points.h"

#include "fitting/closest_point/closest_point_finder.h"
#include "foundation/check.h"
#include "mesh/texture/texture_space_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Shared by the numbering and the loop, so both use the same rule for which levels take part: 170
// and 255 do, for example.
bool isLevelProjected(unsigned char level) { return level != 0 && level != 85; }

}  // namespace

// textureSize is kept by reference as well, so a temporary passed for it would dangle. Only the
// three floats are copied.
ComputePixels3dBody::ComputePixels3dBody(const korvilan::Mesh& mesh, const std::vector<unsigned char>& visibility,
                                         const std::vector<std::vector<size_t>>& pixels2faces,
                                         const cv::Size& textureSize, cv::Mat& initialTextureMask,
                                         cv::Mat& projectedMask, std::vector<cv::Point3_<float>>& texturePoints3d,
                                         const std::vector<int>& pixelIndex, float distanceEpsilon,
                                         float maxFaceDistance, float visibleWeightThreshold)
    : mesh(mesh),
      visibility(visibility),
      pixels2faces(pixels2faces),
      textureSize(textureSize),
      initialTextureMask(initialTextureMask),
      projectedMask(projectedMask),
      texturePoints3d(texturePoints3d),
      pixelIndex(pixelIndex),
      distanceEpsilon(distanceEpsilon),
      maxFaceDistance(maxFaceDistance),
      visibleWeightThreshold(visibleWeightThreshold) {}

// Ranges run at the same time without locks. Besides separate rows this needs a different index
// for each texel, as numberTexels gives them; a repeated index would let two threads write the
// same point.
void ComputePixels3dBody::operator()(const cv::Range& rows) const {
    const int width = textureSize.width;
    for (int y = rows.start; y < rows.end; ++y) {
        unsigned char* levels = initialTextureMask.ptr<unsigned char>(y);
        unsigned char* projected = projectedMask.ptr<unsigned char>(y);
        for (int x = 0; x < width; ++x) {
            const size_t texel = static_cast<size_t>(y) * width + x;
            const int index = pixelIndex[texel];
            if (index < 0 || !isLevelProjected(levels[x])) {
                continue;
            }
            cv::Point3_<double> sum(0.0, 0.0, 0.0);
            double weightSum = 0.0;
            double visibleSum = 0.0;
            const cv::Point_<double> uv(x + 0.5, y + 0.5);
            for (size_t face : pixels2faces[texel]) {
                cv::Point3_<float> p = pixel2point(mesh, face, uv);
                // A single NaN added to the sum would spoil the mean of the whole texel.
                if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
                    continue;
                }
                cv::Point3_<float> nearest;
                const float d = computeNearestFacePoint(p, mesh.vertices, mesh.faces[face], &nearest);
                if (d > maxFaceDistance) {
                    // With the limit at 0.005 and d = 0.02, p moves 0.015 / 0.02, three quarters
                    // of the way to the nearest point, and ends 0.005 from it.
                    p += (nearest - p) * ((d - maxFaceDistance) / d);
                }
                // The epsilon keeps the weight finite for a point lying on its face. With 1e-8
                // such a face weighs 1e8, against about 1000 for one at distance 0.001, so it
                // decides the mean almost alone.
                const float w = 1.0f / (distanceEpsilon + d);
                sum += cv::Point3_<double>(p) * static_cast<double>(w);
                weightSum += w;
                visibleSum += static_cast<double>(w) * visibility[face];
            }
            // Reached when the face list is empty or each face gave NaN. The point then keeps the
            // value the caller put there, which is NaN in LipsInfoComputer::compute.
            if (!(weightSum > 0.0)) {
                if (levels[x] == 170) {
                    levels[x] = 0;
                }
                continue;
            }
            texturePoints3d[static_cast<size_t>(index)] = cv::Point3_<float>(sum * (1.0 / weightSum));
            // Compares the weighted mean of the visibility flags with the threshold without
            // dividing. At the default threshold of 0, one usable face with a nonzero flag is
            // enough.
            if (visibleSum > visibleWeightThreshold * weightSum || levels[x] == 170) {
                projected[x] = 255;
            }
        }
    }
}

size_t numberTexels(const cv::Mat& levels, std::vector<int>& pixelIndex) {
    CHECK(levels.type() == CV_8UC1) << "texel levels must be 8-bit single-channel";
    // Sized rows * cols without gaps, even if levels is a view whose rows lie apart in memory;
    // hence the reading row by row through ptr.
    pixelIndex.assign(levels.total(), -1);
    size_t count = 0;
    for (int y = 0; y < levels.rows; ++y) {
        const unsigned char* row = levels.ptr<unsigned char>(y);
        for (int x = 0; x < levels.cols; ++x) {
            if (isLevelProjected(row[x])) {
                // Indices are stored as int, with -1 for texels left out, so the count has to stay
                // in the int range.
                CHECK_LT(count, static_cast<size_t>(INT32_MAX));
                pixelIndex[static_cast<size_t>(y) * levels.cols + x] = static_cast<int>(count++);
            }
        }
    }
    return count;
}

void checkTexelSurfacePointInputs(const korvilan::Mesh& mesh, const std::vector<unsigned char>& visibility,
                                  const std::vector<std::vector<size_t>>& pixels2faces, const cv::Size& textureSize,
                                  const cv::Mat& initialTextureMask, const cv::Mat& projectedMask,
                                  const std::vector<cv::Point3_<float>>& texturePoints3d,
                                  const std::vector<int>& pixelIndex) {
    const size_t texels = static_cast<size_t>(textureSize.area());
    CHECK(initialTextureMask.type() == CV_8UC1 && initialTextureMask.size() == textureSize);
    CHECK(projectedMask.type() == CV_8UC1 && projectedMask.size() == textureSize);
    CHECK_EQ(pixels2faces.size(), texels) << "one face list per texel";
    CHECK_EQ(pixelIndex.size(), texels) << "one index per texel";
    CHECK_EQ(visibility.size(), mesh.faces.size()) << "one visibility flag per face";
    for (const std::vector<size_t>& face : mesh.faces) {
        CHECK_EQ(face.size(), 3u) << "faces must be triangles";
        for (size_t corner : face) {
            CHECK_LT(corner, mesh.vertices.size()) << "a face corner past the vertices";
        }
    }
    for (const std::vector<size_t>& faces : pixels2faces) {
        for (size_t face : faces) {
            CHECK_LT(face, mesh.faces.size()) << "a listed face past the mesh";
        }
    }
    for (int index : pixelIndex) {
        // Compared as signed 64-bit values: next to a size_t the -1 of an unnumbered texel would
        // turn into a huge number and fail.
        CHECK_LT(index, static_cast<int64_t>(texturePoints3d.size())) << "a texel index past its points";
    }
}

void projectTexelPoints(const PinholeCamera& camera, const PoseRT& pose, const std::vector<cv::Point3_<float>>& points,
                        std::vector<cv::Point_<float>>& projected) {
    // Gets its full size before the loop, because the stripes write into it at the same time and
    // none of them may make it grow.
    projected.assign(points.size(), cv::Point_<float>());
    if (points.empty()) {
        return;
    }
    constexpr size_t kStripe = 16384;
    // Rounded up, so 16385 points make two stripes, the second holding a single point.
    const int stripes = static_cast<int>((points.size() + kStripe - 1) / kStripe);
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        // These buffers belong to one range and are reused for its stripes, so threads share only
        // the output, where their parts do not overlap.
        std::vector<cv::Point3f> part;
        std::vector<cv::Point2f> partProjected;
        for (int s = range.start; s < range.end; ++s) {
            const size_t begin = static_cast<size_t>(s) * kStripe, end = std::min(points.size(), begin + kStripe);
            part.assign(points.begin() + static_cast<std::ptrdiff_t>(begin), points.begin() + static_cast<std::ptrdiff_t>(end));
            camera.projectPoints(part, pose, partProjected);
            std::copy(partProjected.begin(), partProjected.end(), projected.begin() + static_cast<std::ptrdiff_t>(begin));
        }
    });
}

void releaseTexelFaceLists(std::vector<std::vector<size_t>>& pixels2faces) {
    // parallel_for_ counts in int. Lists beyond that number would be freed by the last swap, on
    // one thread.
    const int count = static_cast<int>(std::min<size_t>(pixels2faces.size(), INT32_MAX));
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // Swapping with an empty temporary gives the memory back, which clear() need not do.
            std::vector<size_t>().swap(pixels2faces[static_cast<size_t>(i)]);
        }
    }, 64);
    std::vector<std::vector<size_t>>().swap(pixels2faces);
}
