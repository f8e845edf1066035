/*
 * Resamples a source mesh's textures into a destination mesh's layout, then inpaints what the
 * sampling leaves open. The destination's faces are rasterised into a texel-to-face table, and its
 * vertices are projected onto the source surface to give source positions per face corner. The
 * sampling loop joins the two: texel to face to source position. It records its hits in the output
 * mask, from which the second inpainting mask is derived, so sampling must finish before either
 * fill starts. The same rasteriser serves both public texel-to-face tables.
 */
#include "texturing/transfer/texture_transfer.h"

#include "core/image/bicubic_sampling.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"
#include "mesh/texture/texture_space_mapping.h"
#include "texturing/inpainting/poisson_inpainting.h"

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Marks a texel without a face. Being the largest size_t, it also fails a plain "face < count"
// test, which the sampling loop relies on.
constexpr size_t kNoFace = std::numeric_limits<size_t>::max();
// Texture coordinates beyond this are no texture position; their faces cover nothing (and
// would overflow the rasteriser).
constexpr double kMaxCoordinate = 1 << 24;

// Calls visit(texel index) for every texel of `size` that face i covers: its corners rounded
// to the nearest texel, the convex polygon filled 8-connected, clipped to `size`.
template <typename Visit>
void rasteriseFace(const korvilan::Mesh& mesh, size_t i, const cv::Size& size, std::vector<cv::Point>& corners,
                   cv::Mat& box, const Visit& visit) {
    const auto& uv = mesh.parametrization.uvMapping[i];
    // When a face has a different number of corners and texture coordinates, the smaller number is
    // drawn, so neither array is read past its end.
    const size_t n = std::min(mesh.faces[i].size(), uv.size());
    if (n == 0) return;
    double minX = uv[0].x, maxX = uv[0].x, minY = uv[0].y, maxY = uv[0].y;
    for (size_t c = 0; c < n; ++c) {
        // Written as a negated <= so that NaN, whose comparisons are false, drops the face too.
        // One bad corner drops the whole face before any conversion to int.
        if (!(std::abs(uv[c].x) <= kMaxCoordinate && std::abs(uv[c].y) <= kMaxCoordinate)) return;
        minX = std::min(minX, uv[c].x), maxX = std::max(maxX, uv[c].x);
        minY = std::min(minY, uv[c].y), maxY = std::max(maxY, uv[c].y);
    }
    // The face's box, clipped to the texture: the polygon is drawn into it shifted by its origin.
    const cv::Rect bounds(int(std::floor(minX)), int(std::floor(minY)), int(std::ceil(maxX)) + 1 - int(std::floor(minX)),
                          int(std::ceil(maxY)) + 1 - int(std::floor(minY)));
    // The box includes ceil(max) because a corner can round up to it: x from 2.3 to 5.6 gives
    // columns 2 to 6, a width of 5. A face wholly off the texture has an empty intersection and
    // ends here.
    const cv::Rect clipped = bounds & cv::Rect(cv::Point(0, 0), size);
    if (clipped.empty()) return;
    corners.resize(n);
    // Corners outside the clipped box keep their real, possibly negative, positions.
    // fillConvexPoly cuts at the box edge, so the visible part of the polygon keeps its shape.
    for (size_t c = 0; c < n; ++c) corners[c] = cv::Point(cvRound(uv[c].x) - clipped.x, cvRound(uv[c].y) - clipped.y);
    // The caller passes the same box for face after face. create() keeps the memory when the size
    // is unchanged, so the previous face's pixels have to be wiped.
    box.create(clipped.size(), CV_8UC1);
    box.setTo(0);
    cv::fillConvexPoly(box, corners.data(), int(n), cv::Scalar(255), cv::LINE_8, 0);
    for (int y = 0; y < box.rows; ++y) {
        const uchar* row = box.ptr<uchar>(y);
        for (int x = 0; x < box.cols; ++x) {
            if (row[x] != 0) visit(size_t(clipped.y + y) * size_t(size.width) + size_t(clipped.x + x));
        }
    }
}

// Goes through the faces in index order on the calling thread. Both table builders depend on that:
// it decides which face wins a shared texel, and it keeps the lists in face order.
template <typename Visit>
void rasteriseFaces(const korvilan::Mesh& mesh, const cv::Size& size, const Visit& visit) {
    std::vector<cv::Point> corners;
    cv::Mat box;
    // Faces beyond the end of the texture mapping have no coordinates to draw and are left out.
    const size_t count = std::min(mesh.faces.size(), mesh.parametrization.uvMapping.size());
    for (size_t i = 0; i < count; ++i) {
        rasteriseFace(mesh, i, size, corners, box, [&](size_t texel) { visit(texel, i); });
    }
}

size_t texelCount(const cv::Size& size) {
    CHECK(size.width >= 0 && size.height >= 0) << "the texture size must not be negative";
    // Widened before multiplying: 50000 x 50000 texels is 2.5 billion, more than a 32-bit int
    // holds.
    return size_t(size.width) * size_t(size.height);
}

// The source-texture positions of the destination's corners, with faces across the wrap seam
// unfolded to the left of its left edge.
std::vector<std::vector<cv::Point_<double>>> computeFacesUv(const korvilan::Mesh& source,
                                                           const korvilan::Mesh& destination,
                                                           const cv::Rect* wrapRect) {
    ClosestPointFinderParams params;
    params.mode = 1;
    params.maxDistance = FLT_MAX;
    params.voxelBudget = 100000;
    params.verbose = true;
    // Built once over the whole source and shared by the worker threads. Each iteration writes its
    // own element of verticesUv, so the loop needs no lock.
    const ClosestPointFinder finder(source.vertices, source.faces, params);
    std::vector<cv::Point_<double>> verticesUv(destination.vertices.size());
    cv::parallel_for_(cv::Range(0, int(destination.vertices.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            size_t face = kNoFace;
            const cv::Point3_<float> p = finder.getClosestPoint(destination.vertices[size_t(i)], &face);
            // Texel centres at integer positions, as the sampler reads them.
            verticesUv[size_t(i)] = point2pixel(source, face, p) - cv::Point_<double>(0.5, 0.5);
        }
    });
    std::vector<std::vector<cv::Point_<double>>> facesUv(destination.faces.size());
    // Vertex indices are used unchecked here; transferTexture has already verified them against
    // the vertex count.
    for (size_t f = 0; f < destination.faces.size(); ++f) {
        for (size_t v : destination.faces[f]) facesUv[f].push_back(verticesUv[v]);
    }
    if (wrapRect == nullptr) return facesUv;
    const double width = wrapRect->width, left = wrapRect->x;
    const float half = float(wrapRect->width) * 0.5f;
    for (auto& uv : facesUv) {
        if (uv.empty()) continue;
        float lo = float(uv[0].x), hi = lo;
        for (size_t c = 1; c < std::min<size_t>(uv.size(), 3); ++c) lo = std::min(lo, float(uv[c].x)), hi = std::max(hi, float(uv[c].x));
        // Corners spread over half the span or more are taken to lie on both sides of the seam.
        // Interpolating between them as they are would run through the whole texture instead of
        // across the seam.
        if (half > hi - lo) continue;
        // With a span from 0 to 1000, corners at 990, 5 and 10 spread over 985, so 990 becomes -10
        // and the face is 20 wide again. The sampling loop brings negative results back into the
        // span.
        for (auto& p : uv) {
            if (p.x - left > double(half)) p.x -= width;
        }
    }
    return facesUv;
}

// Each texel's faces in face order, as pushing them while rasterising would give. The faces
// are rasterised into one flat array first and the lists filled from it over blocks of rows,
// one per thread: the millions of small blocks then come from the workers' own allocator
// arenas, so threads that free them later block by block do not queue on one arena.
void fillListsInBlocks(const korvilan::Mesh& mesh, const cv::Size& size, std::vector<std::vector<size_t>>& lists) {
    // Counted, summed into starts, then each start moved past its texel's faces while filling:
    // texel t's run ends up in [starts[t - 1], starts[t]) (from 0 for the first texel).
    std::vector<size_t> starts(lists.size() + 1, 0);
    // First pass: counts are stored one place to the right, so that the running sum below turns
    // them into start positions. Counts 2, 0, 1 give 0, 2, 0, 1 and then 0, 2, 2, 3.
    rasteriseFaces(mesh, size, [&](size_t texel, size_t) { ++starts[texel + 1]; });
    for (size_t t = 1; t < starts.size(); ++t) starts[t] += starts[t - 1];
    std::vector<size_t> faces(starts.back());
    // Second pass: it must visit the same texels as the first, or the runs would overlap. In the
    // example the starts end as 2, 2, 3, 3, so texel 0 owns [0, 2), texel 1 nothing and texel 2
    // owns [2, 3).
    rasteriseFaces(mesh, size, [&](size_t texel, size_t face) { faces[starts[texel]++] = face; });
    const int blocks = std::max(1, cv::getNumThreads());
    const size_t width = size_t(size.width);
    cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
        for (int block = range.start; block < range.end; ++block) {
            const cv::Range rows = pixels2facesFillBlock(block, blocks, size.height);
            for (size_t t = size_t(rows.start) * width; t < size_t(rows.end) * width; ++t) {
                const size_t first = t == 0 ? 0 : starts[t - 1];
                if (first != starts[t]) {
                    // Blocks cover disjoint rows, so no two threads touch the same list, while
                    // starts and faces are just read at this stage.
                    lists[t].assign(faces.begin() + std::ptrdiff_t(first), faces.begin() + std::ptrdiff_t(starts[t]));
                }
            }
        }
    }, blocks);
}

}  // namespace

// Splits whole stripes as evenly as integer division allows. With 20 rows and 2 blocks there are 3
// stripes: block 0 gets rows 0 to 8 and block 1 rows 8 to 20, ends excluded, the last stripe being
// cut at the height. With more blocks than stripes some ranges are empty.
cv::Range pixels2facesFillBlock(int block, int blocks, int height) {
    CHECK(blocks > 0 && block >= 0 && block < blocks && height >= 0);
    constexpr int kStripeRows = 8;
    const int64_t stripes = (int64_t(height) + kStripeRows - 1) / kStripeRows;
    const auto start = [&](int b) { return int(std::min<int64_t>(height, stripes * b / blocks * kStripeRows)); };
    return cv::Range(start(block), start(block + 1));
}

void computePixels2faces(const korvilan::Mesh& mesh, const cv::Size& size, std::vector<size_t>& pixels2faces) {
    pixels2faces.assign(texelCount(size), kNoFace);
    // Overwriting without a test is what makes the later face win.
    rasteriseFaces(mesh, size, [&](size_t texel, size_t face) { pixels2faces[texel] = face; });
}

void computePixels2faces(const korvilan::Mesh& mesh, const cv::Size& size,
                         std::vector<std::vector<size_t>>& pixels2faces, int iterations) {
    CHECK(iterations >= 0);
    const size_t count = texelCount(size);  // before the old lists go: a refusal keeps them
    // Swapping with a temporary releases the old lists and their memory before the new ones are
    // allocated; clear() would keep the outer vector's capacity.
    std::vector<std::vector<size_t>>().swap(pixels2faces);
    pixels2faces.resize(count);
    fillListsInBlocks(mesh, size, pixels2faces);
    size_t empty = size_t(std::count_if(pixels2faces.begin(), pixels2faces.end(),
                                        [](const std::vector<size_t>& faces) { return faces.empty(); }));
    const int width = size.width, height = size.height;
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // A pass reads pixels2faces and writes to collected, merging them afterwards. Coverage
    // therefore grows by one texel per pass whatever the thread timing, and no thread reads a list
    // that another is changing.
    std::vector<std::vector<size_t>> collected;
    for (int pass = 0; pass < iterations && empty > 0; ++pass) {
        collected.assign(pixels2faces.size(), {});
        cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                for (int x = 0; x < width; ++x) {
                    const size_t texel = size_t(y) * size_t(width) + size_t(x);
                    if (!pixels2faces[texel].empty()) continue;
                    for (const auto& o : offsets) {
                        const int nx = x + o[0], ny = y + o[1];
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        const auto& faces = pixels2faces[size_t(ny) * size_t(width) + size_t(nx)];
                        collected[texel].insert(collected[texel].end(), faces.begin(), faces.end());
                    }
                }
            }
        });
        size_t filled = 0;
        for (size_t texel = 0; texel < collected.size(); ++texel) {
            if (collected[texel].empty()) continue;
            auto& faces = pixels2faces[texel];
            // Neighbours often share faces, so duplicates are dropped and the first occurrence
            // keeps its place: a left list of 3, 5 and an upper list of 5, 7 give 3, 5, 7.
            for (size_t face : collected[texel]) {
                if (std::find(faces.begin(), faces.end(), face) == faces.end()) faces.push_back(face);
            }
            ++filled;
        }
        // A pass that fills nothing leaves the lists as they were, so every later one would too.
        if (filled == 0) break;
        // Once this count reaches 0 the loop ends without using up the remaining iterations.
        empty -= filled;
    }
}

void transferTexture(const korvilan::Mesh& source, const cv::Mat& inputMask, korvilan::Mesh& destination,
                     cv::Mat& outputMask, const cv::Rect* wrapRect) {
    // A reference, so clearing, sampling and inpainting all act on the destination mesh itself.
    cv::Mat& main = destination.parametrization.texture;
    const cv::Size textureSize = main.size();
    CHECK_EXPANDED(inputMask.type() == CV_8UC1);
    CHECK(inputMask.size() == textureSize);
    CHECK(!main.empty()) << "the destination has no texture";
    CHECK(!source.parametrization.texture.empty()) << "the source has no texture";

    // Headers that share the meshes' pixels, main textures first.
    std::vector<cv::Mat> srcTextures{source.parametrization.texture}, dstTextures{main};
    for (const auto& [name, texture] : source.additionalTextures) {
        const auto found = destination.additionalTextures.find(name);
        // A source texture whose name the destination lacks is passed over silently. The two
        // vectors grow together, so index k names a matching pair in both.
        if (found == destination.additionalTextures.end()) continue;
        // A texture of another size would be written past its end.
        if (found->second.type() != texture.type() || found->second.size() != textureSize) {
            LOG(WARNING) << "Mismatched additional textures!";
            continue;
        }
        srcTextures.push_back(texture);
        dstTextures.push_back(found->second);
    }
    // These checks stand before the first write, so a refused call leaves the destination's pixels
    // untouched. Matched additional textures have their source's type and are covered as well.
    for (const cv::Mat& texture : srcTextures) CHECK_EXPANDED(texture.depth() == CV_8U);
    CHECK_EXPANDED(main.depth() == CV_8U);
    for (const auto& face : destination.faces) {
        for (size_t v : face) CHECK(v < destination.vertices.size()) << "a destination face names a missing vertex";
    }

    std::vector<size_t> pixels2faces;
    computePixels2faces(destination, textureSize, pixels2faces);
    // Clears the main texture outside level 85. A texel at level 100, say, that no face covers
    // belongs to neither fill mask below.
    main.setTo(cv::Vec3b(0, 0, 0), inputMask != 85);
    outputMask = cv::Mat::zeros(textureSize, CV_8UC1);
    const cv::Mat firstFill = inputMask == 0;

    const std::vector<std::vector<cv::Point_<double>>> facesUv = computeFacesUv(source, destination, wrapRect);
    cv::parallel_for_(cv::Range(0, textureSize.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* level = inputMask.ptr<uchar>(y);
            uchar* sampled = outputMask.ptr<uchar>(y);
            for (int x = 0; x < textureSize.width; ++x) {
                if (level[x] == 0 || level[x] == 85) continue;
                const size_t face = pixels2faces[size_t(y) * size_t(textureSize.width) + size_t(x)];
                // Catches kNoFace as well, since it is larger than any face count.
                if (face >= destination.faces.size()) continue;
                // The destination side uses texel centres, hence the added 0.5. The source corners
                // were already shifted by -0.5, so p comes out in the sampler's convention.
                cv::Point_<double> p = pixel2pixel(destination.parametrization.uvMapping[face], facesUv[face],
                                                   cv::Point_<double>(x + 0.5, y + 0.5));
                // A position that is not a number leaves the texel unsampled: its output mask
                // stays 0, and at level 170 or above the second fill takes it.
                if (std::isnan(p.x) || std::isnan(p.y)) continue;
                // Undoes the unfolding: for a span from 0 to 1000, a position of -3 is read at
                // 997.
                if (wrapRect != nullptr && p.x < wrapRect->x) p.x += wrapRect->width;
                for (size_t k = 0; k < srcTextures.size(); ++k) {
                    const cv::Scalar_<double> value = getInterpolatedValue(srcTextures[k], cv::Point2f(p));
                    uchar* out = dstTextures[k].ptr<uchar>(y) + size_t(x) * size_t(dstTextures[k].channels());
                    // A cv::Scalar_ holds four values, so further channels of a wider texture are
                    // not written.
                    for (int c = 0; c < std::min(dstTextures[k].channels(), 4); ++c) {
                        out[c] = cv::saturate_cast<uchar>(value[c]);
                    }
                }
                sampled[x] = 255;
            }
        }
    });

    // Takes the texels that asked for sampling with a fallback and got no colour. It is computed
    // once for all textures, as coverage does not depend on the texture.
    const cv::Mat secondFill = ~outputMask & (inputMask >= 170);
    // Scales the longer side to 256 and keeps the proportions: 4096 x 2048 becomes 256 x 128.
    const float scale = 256.0f / float(std::max(textureSize.width, textureSize.height));
    // At least one texel: the short side of a texture over 512 times longer than wide rounds to 0.
    const cv::Size reduced(std::max(int(std::rint(scale * float(textureSize.width))), 1),
                           std::max(int(std::rint(scale * float(textureSize.height))), 1));
    for (cv::Mat& texture : dstTextures) {
        inpainting2D(texture, firstFill, textureSize, &outputMask, 1e-7f, cv::Scalar(), false, false);
        inpainting2D(texture, secondFill, reduced, &outputMask, 1e-7f, cv::Scalar(), false, false);
    }
}

void transferTexture(const std::string& sourcePath, const std::string& maskPath, const std::string& destinationPath,
                     const std::string& outputTexturePath, const std::string& outputMaskPath) {
    const korvilan::Mesh source(sourcePath, false, false, true, nullptr);
    korvilan::Mesh destination(destinationPath, false, false, true, nullptr);
    cv::Mat mask;
    if (doesFileExist(maskPath)) {
        mask = cv::imread(maskPath, cv::IMREAD_UNCHANGED);
    } else {
        // Level 255 throughout means that all texels are sampled and the uncovered ones inpainted;
        // nothing is kept from the destination's old texture.
        mask = cv::Mat(destination.parametrization.texture.size(), CV_8UC1, cv::Scalar(255));
    }
    cv::Mat outputMask;
    transferTexture(source, mask, destination, outputMask, nullptr);
    // The texture is written before the mask, so a failure on the mask leaves the texture file in
    // place.
    CHECK(writeImageFile(outputTexturePath, destination.parametrization.texture)) << "cannot write " << outputTexturePath;
    if (!outputMaskPath.empty()) {
        CHECK(writeImageFile(outputMaskPath, outputMask)) << "cannot write " << outputMaskPath;
    }
}
