// Order-independent transparency by per-pixel face lists (an A-buffer): every face is listed
// at the pixels of its box, the faces a pixel-centre ray really hits are sorted by depth and
// their texture colours composited front to back. The lists are one flat array with per-pixel
// offsets. Rows are handled in fixed bands, and inside a band faces in increasing index, so
// every pixel's list, and with it the image, is the same whatever the thread count.
#include "mesh/rendering/transparent_renderer.h"

#include "core/image/bicubic_sampling.h"
#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "mesh/rendering/mesh_renderer.h"
#include "mesh/rendering/pixel_box.h"
#include "mesh/rendering/render_setup.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Ray-plane angles and edge-test slack below which a face is not hit at a pixel.
constexpr float kEpsilon = 1e-8f;
// Work units of the parallel passes; fixed, so that results never depend on the thread count.
constexpr int kBandRows = 8;
constexpr size_t kFacesPerChunk = 2048;
constexpr size_t kScratchReserve = 1000;

// Limit in bytes on the face lists of one rendering, initially 2^30. It is shared by the whole
// process and atomic, so it can be changed while another thread renders.
std::atomic<size_t> memoryBudget{size_t(1) << 30};

using mesh_detail::FaceBands;
using mesh_detail::PixelBox;

// What the compositing needs of a drawable face, in the camera frame: its first corner, its
// edges e1 = B - A and e2 = C - A with their Gram matrix, the unit normal and -d of its plane.
struct FaceRecord {
    cv::Point3f a, b, c, e1, e2, n;
    float negD;
    float g11, g12, g22;
};

// Fills one box and, for drawable faces, one record per face. Both vectors are indexed by face
// number and must already have the size of the face list; `projected` must be relative to the
// rendered rectangle, because the boxes are clamped to its size.
class FaceSetupBody : public cv::ParallelLoopBody {
public:
    FaceSetupBody(const std::vector<std::vector<size_t>>& faces, const std::vector<cv::Point3f>& transformed,
                  const std::vector<cv::Point2f>& projected, const cv::Size& size, std::vector<FaceRecord>& records,
                  std::vector<PixelBox>& boxes)
        : faces_(faces), transformed_(transformed), projected_(projected), size_(size), records_(records), boxes_(boxes) {}

    void operator()(const cv::Range& chunks) const override {
        for (int k = chunks.start; k < chunks.end; ++k) {
            const size_t end = std::min(faces_.size(), (static_cast<size_t>(k) + 1) * kFacesPerChunk);
            for (size_t f = static_cast<size_t>(k) * kFacesPerChunk; f < end; ++f) {
                const std::vector<size_t>& face = faces_[f];
                PixelBox& box = boxes_[f];
                box = mesh_detail::triangleBox(projected_[face[0]], projected_[face[1]], projected_[face[2]], size_);
                cv::Vec<float, 4> plane;
                if (box.empty() || !mesh_detail::drawablePlane(transformed_, face, plane)) {
                    // Emptying the box is what removes the face from the rendering: the binning
                    // skips empty boxes, so no pixel lists the face and its unfilled record is
                    // never read.
                    box = PixelBox{0, 0, 0, 0};
                    continue;
                }
                FaceRecord& r = records_[f];
                r.a = transformed_[face[0]];
                r.b = transformed_[face[1]];
                r.c = transformed_[face[2]];
                r.e1 = r.b - r.a;
                r.e2 = r.c - r.a;
                r.g11 = r.e1.dot(r.e1);
                r.g12 = r.e1.dot(r.e2);
                r.g22 = r.e2.dot(r.e2);
                r.n = cv::Point3f(plane[0], plane[1], plane[2]);
                r.negD = -plane[3];
            }
        }
    }

private:
    const std::vector<std::vector<size_t>>& faces_;
    const std::vector<cv::Point3f>& transformed_;
    const std::vector<cv::Point2f>& projected_;
    const cv::Size size_;
    std::vector<FaceRecord>& records_;
    std::vector<PixelBox>& boxes_;
};

// Calls visit(face, pixel number) for every listed face of the band, faces in increasing
// index and, per face, its box pixels in the band row by row.
template <typename Visit>
void forEachBandPixel(const FaceBands& bands, const std::vector<PixelBox>& boxes, int width, int height, int band,
                      Visit&& visit) {
    // Clipping each box to the band's rows gives every pixel to exactly one band. Bands can
    // therefore run in parallel and update per-pixel data without locks, although a tall face
    // appears in several of them.
    const int r0 = band * bands.bandRows;
    const int r1 = std::min(height, r0 + bands.bandRows);
    for (size_t k = bands.start[band]; k < bands.start[band + 1]; ++k) {
        const size_t f = bands.faces[k];
        const PixelBox& box = boxes[f];
        for (int y = std::max(box.y0, r0); y < std::min(box.y1, r1); ++y) {
            const size_t row = static_cast<size_t>(y) * width;
            for (int x = box.x0; x < box.x1; ++x) visit(f, row + x);
        }
    }
}

// Counting pass: how many faces list each pixel.
template <typename T>
class CountFacesBody : public cv::ParallelLoopBody {
public:
    CountFacesBody(const FaceBands& bands, const std::vector<PixelBox>& boxes, const cv::Size& size, T* counts)
        : bands_(bands), boxes_(boxes), size_(size), counts_(counts) {}

    void operator()(const cv::Range& range) const override {
        for (int band = range.start; band < range.end; ++band) {
            // Box pixels are counted, not real hits, so a count is an upper bound on the faces
            // composited at the pixel.
            forEachBandPixel(bands_, boxes_, size_.width, size_.height, band, [&](size_t, size_t i) { ++counts_[i]; });
        }
    }

private:
    const FaceBands& bands_;
    const std::vector<PixelBox>& boxes_;
    const cv::Size size_;
    T* counts_;
};

// List pass: each pixel's faces at its offset, in increasing index; `cursor` (the counts)
// restarts from 0 for the band's pixels.
template <typename T>
class ListFacesBody : public cv::ParallelLoopBody {
public:
    // `cursor` may be the array the counting pass filled, because by now the offsets hold
    // everything the counts said. Both passes must see the same bands and boxes, or a pixel's list
    // would run into the next one's.
    ListFacesBody(const FaceBands& bands, const std::vector<PixelBox>& boxes, const cv::Size& size,
                  const std::vector<size_t>& offsets, T* cursor, T* lists)
        : bands_(bands), boxes_(boxes), size_(size), offsets_(offsets), cursor_(cursor), lists_(lists) {}

    void operator()(const cv::Range& range) const override {
        for (int band = range.start; band < range.end; ++band) {
            const size_t begin = static_cast<size_t>(band) * bands_.bandRows * size_.width;
            // The last band may have fewer rows than bandRows, so its end is limited to the number
            // of pixels.
            const size_t end = std::min(static_cast<size_t>(size_.area()),
                                        begin + static_cast<size_t>(bands_.bandRows) * size_.width);
            std::fill(cursor_ + begin, cursor_ + end, T(0));
            // With offsets_[i] = 5, the first face of pixel i goes to entry 5 and the next to 6,
            // the cursor going from 0 to 2. Since the band visits faces in increasing index, each
            // list comes out sorted by face.
            forEachBandPixel(bands_, boxes_, size_.width, size_.height, band,
                             [&](size_t f, size_t i) { lists_[offsets_[i] + cursor_[i]++] = static_cast<T>(f); });
        }
    }

private:
    const FaceBands& bands_;
    const std::vector<PixelBox>& boxes_;
    const cv::Size size_;
    const std::vector<size_t>& offsets_;
    T* cursor_;
    T* lists_;
};

// One intersection of a pixel's ray with a face. The point is kept so that compositing can find
// its texture position without intersecting again.
template <typename T>
struct Hit {
    float depth;
    T face;
    cv::Point3f point;
};

// Compositing pass over bands of rows, with one scratch list of hits per call.
template <typename T>
class CompositeBody : public cv::ParallelLoopBody {
public:
    CompositeBody(const korvilan::Mesh& mesh, const std::vector<FaceRecord>& records,
                  const std::vector<cv::Point3f>& normals, const std::vector<cv::Point3f>& rays,
                  const std::vector<size_t>& offsets, const T* lists, ShadingParam shading, cv::Mat& mask,
                  cv::Mat& texture)
        : mesh_(mesh),
          records_(records),
          normals_(normals),
          rays_(rays),
          offsets_(offsets),
          lists_(lists),
          shading_(shading),
          mask_(mask),
          texture_(texture) {}

    // The row bands here are kBandRows high, so the loop must run over as many bands as were
    // binned with that same height. Rays and offsets are indexed row by row over the rectangle,
    // like the mask.
    void operator()(const cv::Range& range) const override {
        std::vector<Hit<T>> hits;
        hits.reserve(kScratchReserve);
        const int width = mask_.cols;
        const int r1 = std::min(mask_.rows, range.end * kBandRows);
        for (int y = range.start * kBandRows; y < r1; ++y) {
            unsigned char* mask = mask_.ptr<unsigned char>(y);
            cv::Vec4b* out = texture_.ptr<cv::Vec4b>(y);
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                // Equal neighbouring offsets mean an empty list; the pixel keeps the zeros that
                // mask and texture were cleared to.
                if (offsets_[i] == offsets_[i + 1]) continue;
                mask[x] = 255;
                collectHits(rays_[i], lists_ + offsets_[i], lists_ + offsets_[i + 1], hits);
                out[x] = composite(rays_[i], hits);
            }
        }
    }

private:
    // Replaces `hits` with the faces the ray q really meets, nearest first. Clearing the vector
    // keeps its capacity, so one allocation normally serves many pixels.
    void collectHits(const cv::Point3f& q, const T* begin, const T* end, std::vector<Hit<T>>& hits) const {
        hits.clear();
        for (const T* it = begin; it != end; ++it) {
            const FaceRecord& r = records_[*it];
            const float den = r.n.dot(q);
            // The ray is almost parallel to the plane, and dividing by so small a value would give
            // a meaningless distance.
            if (std::fabs(den) < kEpsilon) continue;
            // Points on the plane satisfy n.p = -d, so p = t * q gives t = -d / n.q. For the plane
            // z = 2 with n = (0, 0, 1) and d = -2, the ray (0, 0, 1) gives t = 2 / 1 = 2; a
            // negative t lies behind the camera.
            const float t = r.negD / den;
            if (t < 0.0f) continue;
            const cv::Point3f p = q * t;
            // The point is kept when it lies on the inner side of all three edges as seen along
            // the normal. The small slack admits points on an edge that rounding puts just
            // outside, so a ray through a shared edge may hit both faces.
            if (r.n.dot((r.b - r.a).cross(p - r.a)) < -kEpsilon || r.n.dot((r.c - r.b).cross(p - r.b)) < -kEpsilon ||
                r.n.dot((r.a - r.c).cross(p - r.c)) < -kEpsilon) {
                continue;
            }
            hits.push_back({std::max(p.z, 0.0f), *it, p});
        }
        // The lists are in increasing face order, so equal depths keep that order.
        std::sort(hits.begin(), hits.end(), [](const Hit<T>& a, const Hit<T>& b) {
            // std::sort is not stable, so the tie on depth has to be broken by face index
            // explicitly; otherwise the order of coinciding faces would be unspecified.
            return a.depth < b.depth || (a.depth == b.depth && a.face < b.face);
        });
    }

    // Blends the hits front to back: each adds its colour times its alpha times the share of light
    // that the nearer ones let through. `hits` must be sorted by depth. Two layers of alpha 128
    // leave a transmittance of (127 / 255)^2, about 0.248, which gives an output alpha of about
    // 192.
    cv::Vec4b composite(const cv::Point3f& q, const std::vector<Hit<T>>& hits) const {
        const cv::Mat& source = mesh_.parametrization.texture;
        double transmittance = 1.0;
        double sum[3] = {0.0, 0.0, 0.0};
        for (const Hit<T>& hit : hits) {
            const FaceRecord& r = records_[hit.face];
            const cv::Point3f rel = hit.point - r.a;
            const float a = r.e1.dot(rel), b = r.e2.dot(rel);
            const float det = r.g11 * r.g22 - r.g12 * r.g12;
            // Solves rel = s * e1 + w * e2 from its dot products with both edges. With e1 = (2, 0,
            // 0), e2 = (0, 4, 0) and rel = (1, 1, 0), a = 2, b = 4 and det = 64, so s = 16 * 2 /
            // 64 = 0.5 and w = 4 * 4 / 64 = 0.25.
            const float s = (r.g22 * a - b * r.g12) / det;
            const float w = (r.g11 * b - a * r.g12) / det;
            const std::vector<cv::Point_<double>>& uv = mesh_.parametrization.uvMapping[hit.face];
            // The weights are those of the second and third corner; the first gets the remaining 1
            // - s - w. Texture coordinates past the third are ignored.
            const cv::Point_<double> at = uv[0] + s * (uv[1] - uv[0]) + w * (uv[2] - uv[0]);
            const cv::Scalar_<double> colour = getInterpolatedValue(
                source, cv::Point_<float>(static_cast<float>(at.x - 0.5), static_cast<float>(at.y - 0.5)));
            const double level = std::nearbyint(colour[3]);
            // Interpolation may return alphas slightly off the stored levels. Rounding and
            // clamping turn 254.8 or 256.3 into exactly 1.0 and 0.3 or -2 into exactly 0.0, which
            // the equality tests below depend on.
            const double alpha = level < 1.0 ? 0.0 : std::min(level, 255.0) / 255.0;
            // A clear sample adds nothing; it may be NaN where the face has no texture position.
            if (alpha == 0.0) continue;
            // Shading scales the colour only; the transmittance below uses the plain alpha, so a
            // darkly shaded face hides as much as a bright one.
            const double weight = transmittance * alpha * shade(q, hit.face, s, w);
            for (int c = 0; c < 3; ++c) sum[c] += colour[c] * weight;
            // Nothing behind an opaque sample can be seen, so the remaining hits are not sampled.
            if (alpha == 1.0) {
                transmittance = 0.0;
                break;
            }
            transmittance *= 1.0 - alpha;
        }
        // The colour channels stay multiplied by alpha, as the sum is not divided by the coverage.
        // saturate_cast rounds and clamps, which matters because interpolation and shading can
        // push a sum outside 0 to 255.
        return cv::Vec4b(cv::saturate_cast<unsigned char>(sum[0]), cv::saturate_cast<unsigned char>(sum[1]),
                         cv::saturate_cast<unsigned char>(sum[2]),
                         cv::saturate_cast<unsigned char>((1.0 - transmittance) * 255.0));
    }

    // sqrt(|N.q| |q| / |N|); 1 without shading or for a normal with a NaN component.
    float shade(const cv::Point3f& q, T face, float s, float w) const {
        cv::Point3f normal;
        if (shading_ == SHADING_FACE_NORMAL) {
            normal = records_[face].n;
        } else if (shading_ == SHADING_VERTEX_NORMALS) {
            const std::vector<size_t>& corners = mesh_.faces[face];
            normal = (1.0f - s - w) * normals_[corners[0]] + s * normals_[corners[1]] + w * normals_[corners[2]];
        } else {
            return 1.0f;
        }
        if (std::isnan(normal.x) || std::isnan(normal.y) || std::isnan(normal.z)) return 1.0f;
        return std::sqrt(std::fabs(normal.dot(q)) * static_cast<float>(cv::norm(q)) /
                         static_cast<float>(cv::norm(normal)));
    }

    const korvilan::Mesh& mesh_;
    const std::vector<FaceRecord>& records_;
    const std::vector<cv::Point3f>& normals_;
    const std::vector<cv::Point3f>& rays_;
    const std::vector<size_t>& offsets_;
    const T* lists_;
    const ShadingParam shading_;
    cv::Mat& mask_;
    cv::Mat& texture_;
};

// Triangles over known vertices, each with at least three texture coordinates.
void checkFaces(const korvilan::Mesh& mesh) {
    const size_t vertexCount = mesh.vertices.size();
    CHECK_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    for (size_t faceIndex = 0; faceIndex < mesh.faces.size(); ++faceIndex) {
        CHECK_EQ(mesh.faces[faceIndex].size(), 3) << "face " << faceIndex;
        for (size_t index : mesh.faces[faceIndex]) CHECK_LT(index, vertexCount) << "face " << faceIndex;
        CHECK_GE(mesh.parametrization.uvMapping[faceIndex].size(), 3) << "face " << faceIndex;
    }
}

}  // namespace

size_t getTransparentRenderingMemoryBudget() { return memoryBudget.load(); }

// Affects renderings that have not yet reached their budget check, which reads the value once,
// after the counting pass.
void setTransparentRenderingMemoryBudget(size_t bytes) { memoryBudget.store(bytes); }

// T is the integer type of both the face indices in the lists and the per-pixel counts. The steps
// depend on each other: project and find the rectangle, set up and bin the faces, count per pixel,
// turn counts into offsets, fill the lists, composite.
template <typename T>
void renderMeshWithTransparencyImpl(const korvilan::Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose,
                                    cv::Rect& renderedRect, cv::Mat& mask, cv::Mat& texture, ShadingParam shading) {
    CHECK(!camera.imageSize.empty());
    CHECK(!mesh.vertices.empty());
    CHECK(!mesh.faces.empty());
    CHECK_EXPANDED(mesh.parametrization.texture.type() == CV_8UC4);
    CHECK_LE(mesh.faces.size(), static_cast<size_t>(std::numeric_limits<T>::max()) + 1)
        << "faces for the face-index type";

    std::vector<cv::Point3f> transformed;
    std::vector<cv::Point2f> projected;
    mesh_detail::projectMeshVertices(mesh.vertices, camera, pose, transformed, projected);
    renderedRect = mesh_detail::renderedRectangle(projected, camera.imageSize);
    // No pixel can be covered. The return comes before mask and texture are created, so both keep
    // what the caller passed in, and the rectangle has to be looked at first.
    if (renderedRect.width == 0 || renderedRect.height == 0) {
        LOG(ERROR) << "Empty rendered rect!";
        return;
    }
    const cv::Size size = renderedRect.size();
    mask.create(size, CV_8UC1);
    mask.setTo(cv::Scalar::all(0));
    texture.create(size, CV_8UC4);
    texture.setTo(cv::Scalar::all(0));
    // Must precede the vertex normals and the face setup, which use the face indices directly.
    checkFaces(mesh);

    std::vector<cv::Point3f> normals;
    if (shading == SHADING_VERTEX_NORMALS) korvilan::computeVerticesNormals(transformed, mesh.faces, normals);
    const cv::Point2f origin(static_cast<float>(renderedRect.x), static_cast<float>(renderedRect.y));
    // From here on positions are relative to the rectangle's corner, as are the boxes, mask and
    // texture. The rays are still made from the full-image rectangle, because the camera's
    // intrinsics refer to the whole image.
    for (cv::Point2f& p : projected) p -= origin;
    std::vector<cv::Point3f> rays;
    mesh_detail::computePixelRays(camera, renderedRect, rays);

    std::vector<FaceRecord> records(mesh.faces.size());
    std::vector<PixelBox> boxes(mesh.faces.size());
    const int faceChunks = static_cast<int>((mesh.faces.size() + kFacesPerChunk - 1) / kFacesPerChunk);
    cv::parallel_for_(cv::Range(0, faceChunks), FaceSetupBody(mesh.faces, transformed, projected, size, records, boxes));
    const FaceBands bands = mesh_detail::binFacesIntoBands(boxes, mesh.faces.size(), size.height, kBandRows);

    const size_t pixels = static_cast<size_t>(size.area());
    std::vector<T> counts(pixels, T(0));
    cv::parallel_for_(cv::Range(0, bands.count()), CountFacesBody<T>(bands, boxes, size, counts.data()));
    std::vector<size_t> offsets(pixels + 1);
    offsets[0] = 0;
    // Running sum: counts of 2, 0 and 3 give offsets 0, 2, 2, 5, so pixel 2 owns entries 2 to 4
    // and pixel 1 none. The sum is kept in size_t because the total can exceed the range of T.
    for (size_t i = 0; i < pixels; ++i) offsets[i + 1] = offsets[i] + counts[i];
    const size_t usedBytes = offsets[pixels] * sizeof(T);
    LOG(INFO) << "Used RAM: " << static_cast<float>(static_cast<double>(usedBytes) / double(size_t(1) << 30))
              << " Gb";
    const size_t budget = getTransparentRenderingMemoryBudget();
    // Checked before the lists are allocated, since their size grows with the overlap of the boxes
    // and not just with the image. Only the list entries count towards the budget, not the
    // offsets, counts or records.
    CHECK_LE(usedBytes, budget) << "bytes: the per-pixel face lists exceed the transparent renderer's memory budget";
    std::vector<T> lists(offsets[pixels]);
    cv::parallel_for_(cv::Range(0, bands.count()),
                      ListFacesBody<T>(bands, boxes, size, offsets, counts.data(), lists.data()));
    counts = {};

    LOG(INFO) << "Number of threads: " << cv::getNumThreads();
    cv::parallel_for_(cv::Range(0, bands.count()),
                      CompositeBody<T>(mesh, records, normals, rays, offsets, lists.data(), shading, mask, texture));
}

// The template is defined in this source file, so callers elsewhere can link only to the types
// instantiated here.
template void renderMeshWithTransparencyImpl<unsigned short>(const korvilan::Mesh&, const PinholeCamera&,
                                                             const PoseRT&, cv::Rect&, cv::Mat&, cv::Mat&,
                                                             ShadingParam);
template void renderMeshWithTransparencyImpl<unsigned int>(const korvilan::Mesh&, const PinholeCamera&, const PoseRT&,
                                                           cv::Rect&, cv::Mat&, cv::Mat&, ShadingParam);

void renderMeshWithTransparency(const korvilan::Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose,
                                cv::Rect& renderedRect, cv::Mat& mask, cv::Mat& texture, ShadingParam shading) {
    const int64 start = cv::getTickCount();
    if (mesh.parametrization.texture.type() == CV_8UC4) {
        // With at most 65535 faces, both the largest index and the count at a pixel listed by
        // every face fit in 16 bits, which halves the lists compared with 32-bit entries.
        if (mesh.faces.size() < 65536) {
            renderMeshWithTransparencyImpl<unsigned short>(mesh, camera, pose, renderedRect, mask, texture, shading);
        } else {
            renderMeshWithTransparencyImpl<unsigned int>(mesh, camera, pose, renderedRect, mask, texture, shading);
        }
    } else {
        LOG(WARNING) << "Texture don't have transparency! Use renderMesh() function!";
        // A texture of another type would fail the type check of the transparent path, so it is
        // handed to the ordinary renderer with the same rectangle, mask and texture outputs;
        // `shading` is not passed on.
        renderMesh(mesh, camera, pose, renderedRect, &mask, nullptr, nullptr, &texture);
    }
    LOG(INFO) << "Overall time: " << (cv::getTickCount() - start) / cv::getTickFrequency() << "s";
}
