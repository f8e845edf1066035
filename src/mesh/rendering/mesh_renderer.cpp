// Rasterisation by ray casting at pixel centres against each face's plane, with an inside
// test on the three edges. Faces are binned into fixed bands of rows that are drawn in
// parallel; inside a band faces are drawn in increasing index with a strict depth test, so
// every pixel ends with exactly what one sequential pass over all faces would give, whatever
// the thread count.
#include "mesh/rendering/mesh_renderer.h"

#include "core/image/bicubic_sampling.h"
#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "mesh/rendering/pixel_box.h"
#include "mesh/rendering/render_setup.h"
#include "mesh/texture/texture_space_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Edge lengths, ray-plane angles and edge-test slack below which a face or pixel is skipped.
constexpr float kEpsilon = 1e-8f;
// Work units of the parallel passes; fixed, so that results never depend on the thread count.
constexpr int kBandRows = 8;
// Chunk k covers faces k * 2048 up to the next multiple or the end of the list, so 5000 faces make
// three chunks, the last one holding faces 4096 to 4999.
constexpr size_t kFacesPerChunk = 2048;

using mesh_detail::PixelBox;

// A face ready for drawing: its corners in the camera frame and its plane.
struct FaceRecord {
    // Normal n in the first three entries and offset d in the last, with n.p + d = 0 for points p
    // of the plane. The inside test in drawFace needs n to agree with the winding a, b, c.
    cv::Vec<float, 4> plane;
    cv::Point3f a, b, c;
};

// Per chunk of faces: the records, the pixel boxes (empty for a face that is never drawn) and
// the first face that is not a triangle over known vertices (the chunk stops there).
class FaceSetupBody : public cv::ParallelLoopBody {
public:
    FaceSetupBody(const std::vector<std::vector<size_t>>& faces, const std::vector<cv::Point3f>& transformed,
                  const std::vector<cv::Point2f>& projected, const cv::Size& size, FaceRecord* records,
                  std::vector<PixelBox>& boxes, std::vector<size_t>& firstInvalid)
        : faces_(faces),
          transformed_(transformed),
          projected_(projected),
          size_(size),
          records_(records),
          boxes_(boxes),
          firstInvalid_(firstInvalid) {}

    void operator()(const cv::Range& chunks) const override {
        const size_t n = transformed_.size();
        for (int k = chunks.start; k < chunks.end; ++k) {
            const size_t begin = static_cast<size_t>(k) * kFacesPerChunk;
            const size_t end = std::min(faces_.size(), begin + kFacesPerChunk);
            for (size_t f = begin; f < end; ++f) {
                const std::vector<size_t>& face = faces_[f];
                // The corner indices are checked before projected_ is indexed with them. Stopping
                // at the first bad face is enough, because the caller draws only faces below the
                // smallest index recorded by any chunk.
                if (face.size() != 3 || face[0] >= n || face[1] >= n || face[2] >= n) {
                    firstInvalid_[k] = f;
                    break;
                }
                PixelBox& box = boxes_[f];
                box = mesh_detail::triangleBox(projected_[face[0]], projected_[face[1]], projected_[face[2]], size_);
                FaceRecord& record = records_[f];
                // An empty box short-circuits the plane computation. A face without a drawable
                // plane gets its box emptied too, since its record keeps unset corners: the empty
                // box is what stops drawFace from reading them.
                if (box.empty() || !mesh_detail::drawablePlane(transformed_, face, record.plane)) {
                    box = PixelBox{0, 0, 0, 0};
                    continue;
                }
                record.a = transformed_[face[0]];
                record.b = transformed_[face[1]];
                record.c = transformed_[face[2]];
            }
        }
    }

private:
    const std::vector<std::vector<size_t>>& faces_;
    const std::vector<cv::Point3f>& transformed_;
    const std::vector<cv::Point2f>& projected_;
    const cv::Size size_;
    FaceRecord* records_;
    std::vector<PixelBox>& boxes_;
    // One slot per chunk, preset by the caller to the face count, which means "no bad face". Each
    // chunk writes only its own slot and the entries of its own faces, so the parallel pass needs
    // no lock.
    std::vector<size_t>& firstInvalid_;
};

// The z-buffer of one call; faceIndices and points are null when no output needs them.
struct RenderTarget {
    // The buffers are addressed as y * width + x, so their rows must follow each other without
    // padding. Freshly allocated matrices satisfy this.
    cv::Size size;
    unsigned char* mask;
    float* depth;
    int* faceIndices;
    cv::Point3f* points;
};

// Bands own disjoint rows and drawFace never writes outside the rows it is given, so threads share
// the target without locking.
class RasterizeBandBody : public cv::ParallelLoopBody {
public:
    RasterizeBandBody(const FaceRecord* records, const std::vector<PixelBox>& boxes,
                      const mesh_detail::FaceBands& bands, const std::vector<cv::Point3f>& rays,
                      const RenderTarget& target)
        : records_(records), boxes_(boxes), bands_(bands), rays_(rays), target_(target) {}

    void operator()(const cv::Range& bands) const override {
        for (int band = bands.start; band < bands.end; ++band) {
            // The last band may be shorter: with 20 rows the bands are 0 to 7, 8 to 15 and 16 to
            // 19.
            const int r0 = band * kBandRows;
            const int r1 = std::min(target_.size.height, r0 + kBandRows);
            // start holds offsets into the flat list faces, so band b owns the slice from start[b]
            // up to start[b + 1]. The slice order is the drawing order and therefore decides depth
            // ties.
            for (size_t k = bands_.start[band]; k < bands_.start[band + 1]; ++k) drawFace(bands_.faces[k], r0, r1);
        }
    }

private:
    // Draws the rows of face f that lie in [r0, r1). The ray through a pixel is q * t from the
    // camera centre; putting it into n.p + d = 0 gives t = -d / n.q. For the plane z = 5, n = (0,
    // 0, 1) and d = -5, the ray (0.2, 0, 1) gives t = 5 and the point (1, 0, 5).
    void drawFace(size_t f, int r0, int r1) const {
        const FaceRecord& record = records_[f];
        const PixelBox& box = boxes_[f];
        const cv::Point3f &a = record.a, &b = record.b, &c = record.c;
        const cv::Point3f ab = b - a, bc = c - b, ca = a - c;
        const cv::Point3f n(record.plane[0], record.plane[1], record.plane[2]);
        const float d = record.plane[3];
        const int width = target_.size.width;
        for (int y = std::max(box.y0, r0); y < std::min(box.y1, r1); ++y) {
            for (int x = box.x0; x < box.x1; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                const cv::Point3f& q = rays_[i];
                const float den = n.dot(q);
                // A ray almost parallel to the plane would divide by nearly zero and give a
                // meaningless point.
                if (std::fabs(den) < kEpsilon) continue;
                const float t = -d / den;
                // A negative t means that the plane is met behind the camera.
                if (t < 0.0f) continue;
                const cv::Point3f p = q * t;
                // The point is inside when it lies on the inner side of all three edges, as seen
                // along n. With a = (0, 0, 5), b = (1, 0, 5), c = (0, 1, 5) and n = (0, 0, 1), the
                // point (0.25, 0.25, 5) gives 0.25 for edge ab and is kept so far, while (1, 1, 5)
                // gives -1 for edge bc and is dropped. The slack lets both neighbours claim a
                // point on their common edge, which avoids cracks; the depth test then picks one.
                if (n.dot(ab.cross(p - a)) < -kEpsilon || n.dot(bc.cross(p - b)) < -kEpsilon ||
                    n.dot(ca.cross(p - c)) < -kEpsilon) {
                    continue;
                }
                const float z = std::max(p.z, 0.0f);
                // The mask tells whether a depth is already stored. Depth starts as NaN and z <
                // NaN is false, so without this branch the first face to reach a pixel would be
                // rejected. On equal depths the comparison also fails, and the earlier face stays.
                if (target_.mask[i] == 0) {
                    target_.mask[i] = 255;
                } else if (!(z < target_.depth[i])) {
                    continue;
                }
                target_.depth[i] = z;
                if (target_.faceIndices) target_.faceIndices[i] = static_cast<int>(f);
                // The point keeps its own z; only the stored depth is clamped at zero.
                if (target_.points) target_.points[i] = p;
            }
        }
    }

    const FaceRecord* records_;
    const std::vector<PixelBox>& boxes_;
    const mesh_detail::FaceBands& bands_;
    const std::vector<cv::Point3f>& rays_;
    const RenderTarget& target_;
};

// Division rounded up: 4096 items in chunks of 2048 give 2, and 4097 give 3.
int chunkCount(size_t count, size_t perChunk) { return static_cast<int>((count + perChunk - 1) / perChunk); }

}  // namespace

void renderMesh(const korvilan::Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose, cv::Rect& renderedRect,
                cv::Mat* mask, cv::Mat* faceIndices, cv::Mat* depth, cv::Mat* texture) {
    CHECK(!camera.imageSize.empty());
    CHECK(!mesh.vertices.empty());
    // At least one face means at least one chunk, which the minimum over firstInvalidOfChunk below
    // relies on when it dereferences its result.
    CHECK(!mesh.faces.empty());

    std::vector<cv::Point3f> transformed;
    std::vector<cv::Point2f> projected;
    mesh_detail::projectMeshVertices(mesh.vertices, camera, pose, transformed, projected);
    renderedRect = mesh_detail::renderedRectangle(projected, camera.imageSize);
    if (renderedRect.width == 0 || renderedRect.height == 0) {
        LOG(WARNING) << "Empty rendered rect!";
        return;
    }
    const cv::Point2f origin(static_cast<float>(renderedRect.x), static_cast<float>(renderedRect.y));
    // From here on the projected vertices are relative to the rectangle, as the pixel boxes and
    // image buffers are. With a rectangle starting at x = 100, a vertex at 130.5 moves to 30.5.
    // The rays are still computed from the rectangle's place in the camera image.
    for (cv::Point2f& p : projected) p -= origin;

    const cv::Size size = renderedRect.size();
    // The texture pass looks up the visible face of a pixel, so a texture request needs the
    // indices even if the caller did not ask for them.
    const bool needFaceIndices = faceIndices != nullptr || texture != nullptr;
    cv::Mat maskImage(size, CV_8UC1, cv::Scalar(0));
    cv::Mat depthImage(size, CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    cv::Mat faceIndexImage(size, CV_32SC1, cv::Scalar(-1));
    // Assigning a cv::Mat shares its pixels, so the drawing below fills the caller's images
    // directly, and faces drawn before a bad one are in them when the check fails.
    if (mask) *mask = maskImage;
    if (depth) *depth = depthImage;
    if (faceIndices) *faceIndices = faceIndexImage;
    std::vector<cv::Point3f> points;
    if (texture) points.resize(static_cast<size_t>(size.area()));

    std::vector<cv::Point3f> rays;
    mesh_detail::computePixelRays(camera, renderedRect, rays);

    // Records are written before they are read; no need to clear them.
    const std::unique_ptr<FaceRecord[]> records(new FaceRecord[mesh.faces.size()]);
    std::vector<PixelBox> boxes(mesh.faces.size());
    const int faceChunks = chunkCount(mesh.faces.size(), kFacesPerChunk);
    std::vector<size_t> firstInvalidOfChunk(static_cast<size_t>(faceChunks), mesh.faces.size());
    cv::parallel_for_(cv::Range(0, faceChunks), FaceSetupBody(mesh.faces, transformed, projected, size, records.get(),
                                                              boxes, firstInvalidOfChunk));
    // If chunk 1 of 5000 faces stops at face 2100 and the others report 5000, faces 0 to 2099 are
    // drawn. Later faces may have been set up as well, but they are not binned.
    const size_t drawnFaces = *std::min_element(firstInvalidOfChunk.begin(), firstInvalidOfChunk.end());
    const mesh_detail::FaceBands bands = mesh_detail::binFacesIntoBands(boxes, drawnFaces, size.height, kBandRows);

    const RenderTarget target{size, maskImage.ptr<unsigned char>(), depthImage.ptr<float>(),
                              needFaceIndices ? faceIndexImage.ptr<int>() : nullptr, texture ? points.data() : nullptr};
    cv::parallel_for_(cv::Range(0, bands.count()), RasterizeBandBody(records.get(), boxes, bands, rays, target));

    // Repeats the tests of the setup pass on the first bad face, outside the parallel code, so
    // that the failure names that face. It comes before the texture output is created.
    if (drawnFaces < mesh.faces.size()) {
        const size_t faceIndex = drawnFaces;
        CHECK_EQ(mesh.faces[faceIndex].size(), 3) << "face " << faceIndex;
        for (size_t index : mesh.faces[faceIndex]) {
            const size_t vertexCount = mesh.vertices.size();
            CHECK_LT(index, vertexCount) << "face " << faceIndex;
        }
    }

    if (texture) {
        texture->create(size, CV_8UC3);
        // create may keep an existing buffer with old content, and the colour pass skips uncovered
        // pixels, so black has to be written here.
        texture->setTo(cv::Scalar::all(0));
        const ComputeTextureBody body(mesh, transformed, renderedRect, maskImage, faceIndexImage, points, *texture);
        cv::parallel_for_(cv::Range(0, size.height), body);
    }
}

ComputeTextureBody::ComputeTextureBody(const korvilan::Mesh& mesh,
                                       const std::vector<cv::Point3_<float>>& transformedVertices, const cv::Rect& rect,
                                       const cv::Mat& mask, const cv::Mat& faceIndices,
                                       const std::vector<cv::Point3_<float>>& points, cv::Mat& texture)
    : mesh_(mesh),
      transformedVertices_(transformedVertices),
      rect_(rect),
      mask_(mask),
      faceIndices_(faceIndices),
      points_(points),
      texture_(texture) {
    CHECK_EQ(mesh.vertices.size(), transformedVertices.size());
    CHECK_EQ(mesh.faces.size(), mesh.parametrization.uvMapping.size());
    CHECK(!mesh.parametrization.texture.empty());
    CHECK_EXPANDED(mesh.parametrization.texture.type() == CV_8UC3);
}

void ComputeTextureBody::operator()(const cv::Range& rows) const {
    const cv::Mat& source = mesh_.parametrization.texture;
    for (int r = rows.start; r < rows.end; ++r) {
        const unsigned char* mask = mask_.ptr<unsigned char>(r);
        const int* faces = faceIndices_.ptr<int>(r);
        cv::Vec3b* out = texture_.ptr<cv::Vec3b>(r);
        for (int c = 0; c < rect_.width; ++c) {
            // Uncovered pixels hold face index -1, which the cast to size_t below would turn into
            // a huge index.
            if (mask[c] == 0) continue;
            const cv::Point_<double> uv =
                point2pixel(transformedVertices_, mesh_.faces, mesh_.parametrization.uvMapping,
                            static_cast<size_t>(faces[c]), points_[static_cast<size_t>(r) * rect_.width + c]);
            // Half a pixel is taken off both coordinates: a texture position of (10.5, 3.0) is
            // sampled at (10.0, 2.5).
            const cv::Scalar_<double> colour = getInterpolatedValue(
                source, cv::Point_<float>(static_cast<float>(uv.x - 0.5), static_cast<float>(uv.y - 0.5)));
            // Bicubic weights can overshoot the range of the source colours, so values are
            // clamped: 260 becomes 255 and -4 becomes 0.
            out[c] = cv::Vec3b(cv::saturate_cast<unsigned char>(colour[0]), cv::saturate_cast<unsigned char>(colour[1]),
                               cv::saturate_cast<unsigned char>(colour[2]));
        }
    }
}
