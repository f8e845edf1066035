// Rasterisation by ray casting at pixel centres against each face's plane, with an inside
// test on the three edges. Faces are binned into fixed bands of rows that are drawn in
// parallel; inside a band faces are drawn in increasing index with a strict depth test, so
// every pixel ends with exactly what one sequential pass over all faces would give, whatever
// the thread count.
#include "mesh/rendering/mesh_renderer.h"

#include "core/geometry/pose_conversions.h"
#include "core/image/bicubic_sampling.h"
#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "mesh/rendering/pixel_box.h"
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
constexpr size_t kFacesPerChunk = 2048;
constexpr size_t kVerticesPerChunk = 2048;

using mesh_detail::clampedCeil;
using mesh_detail::clampedFloor;
using mesh_detail::PixelBox;

// A face ready for drawing: its corners in the camera frame, its plane and its pixel box
// (empty for a face that is never drawn).
struct FaceRecord {
    cv::Vec<float, 4> plane;
    cv::Point3f a, b, c;
    PixelBox box;
};

class ProjectVerticesBody : public cv::ParallelLoopBody {
public:
    ProjectVerticesBody(const PinholeCamera& camera, const std::vector<cv::Point3f>& points,
                        std::vector<cv::Point2f>& projected)
        : camera_(camera), points_(points), projected_(projected) {}

    void operator()(const cv::Range& chunks) const override {
        const PoseRT identity;
        std::vector<cv::Point3f> chunk;
        std::vector<cv::Point2f> out;
        for (int k = chunks.start; k < chunks.end; ++k) {
            const size_t begin = static_cast<size_t>(k) * kVerticesPerChunk;
            const size_t end = std::min(points_.size(), begin + kVerticesPerChunk);
            chunk.assign(points_.begin() + begin, points_.begin() + end);
            camera_.projectPoints(chunk, identity, out);
            std::copy(out.begin(), out.end(), projected_.begin() + begin);
        }
    }

private:
    const PinholeCamera& camera_;
    const std::vector<cv::Point3f>& points_;
    std::vector<cv::Point2f>& projected_;
};

// Per chunk of faces: the records, the first face that is not a triangle over known vertices
// (the chunk stops there) and how many of its faces overlap each band.
class FaceSetupBody : public cv::ParallelLoopBody {
public:
    FaceSetupBody(const std::vector<std::vector<size_t>>& faces, const std::vector<cv::Point3f>& transformed,
                  const std::vector<cv::Point2f>& projected, const cv::Size& size, int bandCount, FaceRecord* records,
                  std::vector<size_t>& firstInvalid, std::vector<size_t>& bandCounts)
        : faces_(faces),
          transformed_(transformed),
          projected_(projected),
          size_(size),
          bandCount_(bandCount),
          records_(records),
          firstInvalid_(firstInvalid),
          bandCounts_(bandCounts) {}

    void operator()(const cv::Range& chunks) const override {
        const double minEdge = static_cast<double>(kEpsilon);
        const size_t n = transformed_.size();
        for (int k = chunks.start; k < chunks.end; ++k) {
            const size_t begin = static_cast<size_t>(k) * kFacesPerChunk;
            const size_t end = std::min(faces_.size(), begin + kFacesPerChunk);
            size_t* counts = bandCounts_.data() + static_cast<size_t>(k) * bandCount_;
            for (size_t f = begin; f < end; ++f) {
                const std::vector<size_t>& face = faces_[f];
                if (face.size() != 3 || face[0] >= n || face[1] >= n || face[2] >= n) {
                    firstInvalid_[k] = f;
                    break;
                }
                FaceRecord& record = records_[f];
                record.box = PixelBox{0, 0, 0, 0};
                const PixelBox box =
                    mesh_detail::triangleBox(projected_[face[0]], projected_[face[1]], projected_[face[2]], size_);
                if (box.empty()) continue;
                const cv::Point3f& a = transformed_[face[0]];
                const cv::Point3f& b = transformed_[face[1]];
                const cv::Point3f& c = transformed_[face[2]];
                if (cv::norm(a - b) < minEdge || cv::norm(b - c) < minEdge || cv::norm(a - c) < minEdge) continue;
                const cv::Vec<float, 4> p = korvilan::face2plane(transformed_, face);
                if (std::isnan(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3])) continue;
                record.plane = p;
                record.a = a;
                record.b = b;
                record.c = c;
                record.box = box;
                for (int band = box.y0 / kBandRows; band <= (box.y1 - 1) / kBandRows; ++band) ++counts[band];
            }
        }
    }

private:
    const std::vector<std::vector<size_t>>& faces_;
    const std::vector<cv::Point3f>& transformed_;
    const std::vector<cv::Point2f>& projected_;
    const cv::Size size_;
    const int bandCount_;
    FaceRecord* records_;
    std::vector<size_t>& firstInvalid_;
    std::vector<size_t>& bandCounts_;
};

// Writes each chunk's faces into the bands' lists at the chunk's offsets, so that every
// band lists its faces in increasing index.
class BinFacesBody : public cv::ParallelLoopBody {
public:
    BinFacesBody(const FaceRecord* records, size_t drawnFaces, int bandCount, const std::vector<size_t>& offsets,
                 std::vector<size_t>& bandFaces)
        : records_(records), drawnFaces_(drawnFaces), bandCount_(bandCount), offsets_(offsets), bandFaces_(bandFaces) {}

    void operator()(const cv::Range& chunks) const override {
        std::vector<size_t> cursor;
        for (int k = chunks.start; k < chunks.end; ++k) {
            const size_t begin = static_cast<size_t>(k) * kFacesPerChunk;
            const size_t end = std::min(drawnFaces_, begin + kFacesPerChunk);
            cursor.assign(offsets_.begin() + static_cast<size_t>(k) * bandCount_,
                          offsets_.begin() + static_cast<size_t>(k + 1) * bandCount_);
            for (size_t f = begin; f < end; ++f) {
                const PixelBox& box = records_[f].box;
                if (box.empty()) continue;
                for (int band = box.y0 / kBandRows; band <= (box.y1 - 1) / kBandRows; ++band) {
                    bandFaces_[cursor[band]++] = f;
                }
            }
        }
    }

private:
    const FaceRecord* records_;
    const size_t drawnFaces_;
    const int bandCount_;
    const std::vector<size_t>& offsets_;
    std::vector<size_t>& bandFaces_;
};

class ComputePixelRaysBody : public cv::ParallelLoopBody {
public:
    ComputePixelRaysBody(const PinholeCamera& camera, const cv::Rect& rect, std::vector<cv::Point3f>& rays)
        : camera_(camera), rect_(rect), rays_(rays) {}

    void operator()(const cv::Range& bands) const override {
        std::vector<cv::Point2f> centres;
        std::vector<cv::Point3f> rays;
        for (int band = bands.start; band < bands.end; ++band) {
            const int r0 = band * kBandRows;
            const int r1 = std::min(rect_.height, r0 + kBandRows);
            centres.clear();
            for (int r = r0; r < r1; ++r) {
                for (int c = 0; c < rect_.width; ++c) {
                    centres.emplace_back(static_cast<float>(rect_.x + c) + 0.5f,
                                         static_cast<float>(rect_.y + r) + 0.5f);
                }
            }
            camera_.reprojectPoints(centres, rays);
            std::copy(rays.begin(), rays.end(), rays_.begin() + static_cast<size_t>(r0) * rect_.width);
        }
    }

private:
    const PinholeCamera& camera_;
    const cv::Rect& rect_;
    std::vector<cv::Point3f>& rays_;
};

// The z-buffer of one call; faceIndices and points are null when no output needs them.
struct RenderTarget {
    cv::Size size;
    unsigned char* mask;
    float* depth;
    int* faceIndices;
    cv::Point3f* points;
};

class RasterizeBandBody : public cv::ParallelLoopBody {
public:
    RasterizeBandBody(const FaceRecord* records, const std::vector<size_t>& bandStart,
                      const std::vector<size_t>& bandFaces, const std::vector<cv::Point3f>& rays,
                      const RenderTarget& target)
        : records_(records), bandStart_(bandStart), bandFaces_(bandFaces), rays_(rays), target_(target) {}

    void operator()(const cv::Range& bands) const override {
        for (int band = bands.start; band < bands.end; ++band) {
            const int r0 = band * kBandRows;
            const int r1 = std::min(target_.size.height, r0 + kBandRows);
            for (size_t k = bandStart_[band]; k < bandStart_[band + 1]; ++k) drawFace(bandFaces_[k], r0, r1);
        }
    }

private:
    void drawFace(size_t f, int r0, int r1) const {
        const FaceRecord& record = records_[f];
        const PixelBox& box = record.box;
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
                if (std::fabs(den) < kEpsilon) continue;
                const float t = -d / den;
                if (t < 0.0f) continue;
                const cv::Point3f p = q * t;
                if (n.dot(ab.cross(p - a)) < -kEpsilon || n.dot(bc.cross(p - b)) < -kEpsilon ||
                    n.dot(ca.cross(p - c)) < -kEpsilon) {
                    continue;
                }
                const float z = std::max(p.z, 0.0f);
                if (target_.mask[i] == 0) {
                    target_.mask[i] = 255;
                } else if (!(z < target_.depth[i])) {
                    continue;
                }
                target_.depth[i] = z;
                if (target_.faceIndices) target_.faceIndices[i] = static_cast<int>(f);
                if (target_.points) target_.points[i] = p;
            }
        }
    }

    const FaceRecord* records_;
    const std::vector<size_t>& bandStart_;
    const std::vector<size_t>& bandFaces_;
    const std::vector<cv::Point3f>& rays_;
    const RenderTarget& target_;
};

int chunkCount(size_t count, size_t perChunk) { return static_cast<int>((count + perChunk - 1) / perChunk); }

}  // namespace

void renderMesh(const korvilan::Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose, cv::Rect& renderedRect,
                cv::Mat* mask, cv::Mat* faceIndices, cv::Mat* depth, cv::Mat* texture) {
    CHECK(!camera.imageSize.empty());
    CHECK(!mesh.vertices.empty());
    CHECK(!mesh.faces.empty());

    std::vector<cv::Point3f> transformed;
    project3dPoints(mesh.vertices, pose, transformed);
    std::vector<cv::Point2f> projected(transformed.size());
    cv::parallel_for_(cv::Range(0, chunkCount(transformed.size(), kVerticesPerChunk)),
                      ProjectVerticesBody(camera, transformed, projected));

    float minX = std::numeric_limits<float>::infinity(), minY = minX;
    float maxX = -minX, maxY = -minX;
    for (const cv::Point2f& p : projected) {
        if (p.x < minX) minX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.x > maxX) maxX = p.x;
        if (p.y > maxY) maxY = p.y;
    }
    const int x0 = clampedFloor(minX, camera.imageSize.width);
    const int x1 = clampedCeil(maxX, camera.imageSize.width);
    const int y0 = clampedFloor(minY, camera.imageSize.height);
    const int y1 = clampedCeil(maxY, camera.imageSize.height);
    renderedRect = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    if (renderedRect.width == 0 || renderedRect.height == 0) {
        LOG(WARNING) << "Empty rendered rect!";
        return;
    }
    const cv::Point2f origin(static_cast<float>(x0), static_cast<float>(y0));
    for (cv::Point2f& p : projected) p -= origin;

    const cv::Size size = renderedRect.size();
    const bool needFaceIndices = faceIndices != nullptr || texture != nullptr;
    cv::Mat maskImage(size, CV_8UC1, cv::Scalar(0));
    cv::Mat depthImage(size, CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    cv::Mat faceIndexImage(size, CV_32SC1, cv::Scalar(-1));
    if (mask) *mask = maskImage;
    if (depth) *depth = depthImage;
    if (faceIndices) *faceIndices = faceIndexImage;
    std::vector<cv::Point3f> points;
    if (texture) points.resize(static_cast<size_t>(size.area()));

    // Rays are made in parallel bands; a camera they do not accept fails here, on this thread.
    const int bandCount = (size.height + kBandRows - 1) / kBandRows;
    std::vector<cv::Point3f> rays(static_cast<size_t>(size.area()));
    {
        std::vector<cv::Point3f> probe;
        camera.reprojectPoints(std::vector<cv::Point2f>(1, origin + cv::Point2f(0.5f, 0.5f)), probe);
    }
    cv::parallel_for_(cv::Range(0, bandCount), ComputePixelRaysBody(camera, renderedRect, rays));

    // Records are written before they are read; no need to clear them.
    const std::unique_ptr<FaceRecord[]> records(new FaceRecord[mesh.faces.size()]);
    const int faceChunks = chunkCount(mesh.faces.size(), kFacesPerChunk);
    std::vector<size_t> firstInvalidOfChunk(static_cast<size_t>(faceChunks), mesh.faces.size());
    std::vector<size_t> bandCounts(static_cast<size_t>(faceChunks) * bandCount, 0);
    cv::parallel_for_(cv::Range(0, faceChunks), FaceSetupBody(mesh.faces, transformed, projected, size, bandCount,
                                                              records.get(), firstInvalidOfChunk, bandCounts));
    const size_t drawnFaces = *std::min_element(firstInvalidOfChunk.begin(), firstInvalidOfChunk.end());
    const int drawnChunks = chunkCount(drawnFaces, kFacesPerChunk);

    // Band b lists the faces of chunk 0, then of chunk 1, ...; offsets[k][b] is where chunk k
    // starts writing into band b.
    std::vector<size_t> bandStart(static_cast<size_t>(bandCount) + 1, 0);
    std::vector<size_t> offsets(bandCounts.size());
    size_t position = 0;
    for (int b = 0; b < bandCount; ++b) {
        bandStart[b] = position;
        for (int k = 0; k < drawnChunks; ++k) {
            offsets[static_cast<size_t>(k) * bandCount + b] = position;
            position += bandCounts[static_cast<size_t>(k) * bandCount + b];
        }
    }
    bandStart[bandCount] = position;
    std::vector<size_t> bandFaces(position);
    cv::parallel_for_(cv::Range(0, drawnChunks),
                      BinFacesBody(records.get(), drawnFaces, bandCount, offsets, bandFaces));

    const RenderTarget target{size, maskImage.ptr<unsigned char>(), depthImage.ptr<float>(),
                              needFaceIndices ? faceIndexImage.ptr<int>() : nullptr, texture ? points.data() : nullptr};
    cv::parallel_for_(cv::Range(0, bandCount), RasterizeBandBody(records.get(), bandStart, bandFaces, rays, target));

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
            if (mask[c] == 0) continue;
            const cv::Point_<double> uv =
                point2pixel(transformedVertices_, mesh_.faces, mesh_.parametrization.uvMapping,
                            static_cast<size_t>(faces[c]), points_[static_cast<size_t>(r) * rect_.width + c]);
            const cv::Scalar_<double> colour = getInterpolatedValue(
                source, cv::Point_<float>(static_cast<float>(uv.x - 0.5), static_cast<float>(uv.y - 0.5)));
            out[c] = cv::Vec3b(cv::saturate_cast<unsigned char>(colour[0]), cv::saturate_cast<unsigned char>(colour[1]),
                               cv::saturate_cast<unsigned char>(colour[2]));
        }
    }
}
