/*
 * Turns a mesh and a camera into what a per-pixel renderer needs: camera-frame vertices with their
 * image positions, the image rectangle they span, a ray for each of its pixels, and triangles
 * grouped by horizontal bands. The parallel loop bodies hold references to vectors that the
 * calling function sizes beforehand, and separate work units write separate ranges, so no locks
 * are needed. Banding goes over the same chunks of faces twice: a first pass counts, a serial
 * running sum turns the counts into write positions, and a second pass fills the lists.
 */
#include "mesh/rendering/render_setup.h"

#include "core/mesh/mesh_geometry.h"
#include "core/geometry/pose_conversions.h"
#include "mesh/rendering/pixel_box.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mesh_detail {
namespace {

// Work units of the parallel passes; fixed, so that results never depend on the thread count.
constexpr size_t kVerticesPerChunk = 2048;
constexpr int kRayRows = 8;
constexpr size_t kFacesPerChunk = 2048;

// Rounds up, so that a partly filled last chunk is still processed: 4097 faces at 2048 per chunk
// give (4097 + 2047) / 2048 = 3. A count of 0 gives 0 chunks.
int chunkCount(size_t count, size_t perChunk) { return static_cast<int>((count + perChunk - 1) / perChunk); }

// First pass of the binning: counts, per chunk and band, the faces that reach the band. Chunk k
// owns the bandCount_ entries starting at k * bandCount_ and only increments them, so the vector
// must arrive zeroed.
class CountBandFacesBody : public cv::ParallelLoopBody {
public:
    CountBandFacesBody(const std::vector<PixelBox>& boxes, size_t faceCount, int bandCount, int bandRows,
                       std::vector<size_t>& bandCounts)
        : boxes_(boxes), faceCount_(faceCount), bandCount_(bandCount), bandRows_(bandRows), bandCounts_(bandCounts) {}

    void operator()(const cv::Range& chunks) const override {
        for (int k = chunks.start; k < chunks.end; ++k) {
            size_t* counts = bandCounts_.data() + static_cast<size_t>(k) * bandCount_;
            const size_t end = std::min(faceCount_, (static_cast<size_t>(k) + 1) * kFacesPerChunk);
            for (size_t f = static_cast<size_t>(k) * kFacesPerChunk; f < end; ++f) {
                const PixelBox& box = boxes_[f];
                // The skip must come before the divisions: for the box {0, 0, 0, 0}, (y1 - 1) /
                // bandRows_ is -1 / 8 = 0 in integer arithmetic, and the face would be counted in
                // band 0.
                if (box.empty()) continue;
                // y1 is exclusive, hence the - 1: with 8 rows per band, rows [6, 16) touch bands 0
                // and 1, whereas 16 / 8 would add band 2. Boxes must already be clamped to the
                // image height, or the index would run past this chunk's counters.
                for (int band = box.y0 / bandRows_; band <= (box.y1 - 1) / bandRows_; ++band) ++counts[band];
            }
        }
    }

private:
    const std::vector<PixelBox>& boxes_;
    const size_t faceCount_;
    const int bandCount_, bandRows_;
    std::vector<size_t>& bandCounts_;
};

// Writes each chunk's faces into the bands' lists at the chunk's offsets, so that every
// band lists its faces in increasing index.
class BinFacesBody : public cv::ParallelLoopBody {
public:
    BinFacesBody(const std::vector<PixelBox>& boxes, size_t faceCount, int bandCount, int bandRows,
                 const std::vector<size_t>& offsets, std::vector<size_t>& bandFaces)
        : boxes_(boxes),
          faceCount_(faceCount),
          bandCount_(bandCount),
          bandRows_(bandRows),
          offsets_(offsets),
          bandFaces_(bandFaces) {}

    void operator()(const cv::Range& chunks) const override {
        std::vector<size_t> cursor;
        for (int k = chunks.start; k < chunks.end; ++k) {
            // A local copy of this chunk's write positions, one per band, which advance as faces
            // are stored while the shared offsets stay unchanged.
            cursor.assign(offsets_.begin() + static_cast<size_t>(k) * bandCount_,
                          offsets_.begin() + static_cast<size_t>(k + 1) * bandCount_);
            const size_t end = std::min(faceCount_, (static_cast<size_t>(k) + 1) * kFacesPerChunk);
            for (size_t f = static_cast<size_t>(k) * kFacesPerChunk; f < end; ++f) {
                const PixelBox& box = boxes_[f];
                if (box.empty()) continue;
                // Must visit the same faces and bands as the counting pass, since the offsets
                // leave room for exactly what was counted there. A condition changed in one loop
                // only would make chunks write over each other's entries.
                for (int band = box.y0 / bandRows_; band <= (box.y1 - 1) / bandRows_; ++band) {
                    bandFaces_[cursor[band]++] = f;
                }
            }
        }
    }

private:
    const std::vector<PixelBox>& boxes_;
    const size_t faceCount_;
    const int bandCount_, bandRows_;
    const std::vector<size_t>& offsets_;
    std::vector<size_t>& bandFaces_;
};

class ProjectVerticesBody : public cv::ParallelLoopBody {
public:
    ProjectVerticesBody(const PinholeCamera& camera, const std::vector<cv::Point3f>& points,
                        std::vector<cv::Point2f>& projected)
        : camera_(camera), points_(points), projected_(projected) {}

    void operator()(const cv::Range& chunks) const override {
        // The points are already in the camera frame, so the projection must not move them a
        // second time.
        const PoseRT identity;
        std::vector<cv::Point3f> chunk;
        std::vector<cv::Point2f> out;
        for (int k = chunks.start; k < chunks.end; ++k) {
            const size_t begin = static_cast<size_t>(k) * kVerticesPerChunk;
            const size_t end = std::min(points_.size(), begin + kVerticesPerChunk);
            chunk.assign(points_.begin() + begin, points_.begin() + end);
            camera_.projectPoints(chunk, identity, out);
            // Chunk k writes from k * kVerticesPerChunk on, which keeps the positions in vertex
            // order; projected_ must therefore have its full size before the loop starts.
            std::copy(out.begin(), out.end(), projected_.begin() + begin);
        }
    }

private:
    const PinholeCamera& camera_;
    const std::vector<cv::Point3f>& points_;
    std::vector<cv::Point2f>& projected_;
};

class ComputePixelRaysBody : public cv::ParallelLoopBody {
public:
    ComputePixelRaysBody(const PinholeCamera& camera, const cv::Rect& rect, std::vector<cv::Point3f>& rays)
        : camera_(camera), rect_(rect), rays_(rays) {}

    void operator()(const cv::Range& bands) const override {
        std::vector<cv::Point2f> centres;
        std::vector<cv::Point3f> rays;
        for (int band = bands.start; band < bands.end; ++band) {
            const int r0 = band * kRayRows;
            const int r1 = std::min(rect_.height, r0 + kRayRows);
            centres.clear();
            for (int r = r0; r < r1; ++r) {
                for (int c = 0; c < rect_.width; ++c) {
                    // Rays go through pixel centres in full-image coordinates: column 0 of a
                    // rectangle that starts at x = 10 is sampled at 10.5.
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

}  // namespace

void projectMeshVertices(const std::vector<cv::Point3_<float>>& vertices, const PinholeCamera& camera,
                         const PoseRT& pose, std::vector<cv::Point3_<float>>& transformed,
                         std::vector<cv::Point_<float>>& projected) {
    project3dPoints(vertices, pose, transformed);
    projected.resize(transformed.size());
    const int chunks = static_cast<int>((transformed.size() + kVerticesPerChunk - 1) / kVerticesPerChunk);
    cv::parallel_for_(cv::Range(0, chunks), ProjectVerticesBody(camera, transformed, projected));
}

cv::Rect renderedRectangle(const std::vector<cv::Point_<float>>& projected, const cv::Size& imageSize) {
    float minX = std::numeric_limits<float>::infinity(), minY = minX;
    float maxX = -minX, maxY = -minX;
    for (const cv::Point2f& p : projected) {
        // A comparison with NaN is false, so vertices without a valid projection leave the bounds
        // alone.
        if (p.x < minX) minX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.x > maxX) maxX = p.x;
        if (p.y > maxY) maxY = p.y;
    }
    const int x0 = clampedFloor(minX, imageSize.width);
    const int x1 = clampedCeil(maxX, imageSize.width);
    const int y0 = clampedFloor(minY, imageSize.height);
    const int y1 = clampedCeil(maxY, imageSize.height);
    // The differences can be negative: with no usable point, minX is still +infinity and clamps to
    // the image width while maxX clamps to 0. A mesh wholly to the right gives the width twice,
    // hence 0.
    return cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

void computePixelRays(const PinholeCamera& camera, const cv::Rect& rect, std::vector<cv::Point3_<float>>& rays) {
    rays.resize(static_cast<size_t>(rect.area()));
    // Rays are made in parallel bands; a camera they do not accept must fail here, on this thread.
    std::vector<cv::Point3f> probe;
    camera.reprojectPoints(std::vector<cv::Point2f>(1, cv::Point2f(rect.x + 0.5f, rect.y + 0.5f)), probe);
    cv::parallel_for_(cv::Range(0, (rect.height + kRayRows - 1) / kRayRows), ComputePixelRaysBody(camera, rect, rays));
}

// `face` must hold at least three valid vertex indices, as none are checked here. When an edge is
// too short, `plane` is left as it was.
bool drawablePlane(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face,
                   cv::Vec<float, 4>& plane) {
    // The single-precision 1e-8 widened, as the edge lengths are compared in double.
    const double minEdge = static_cast<double>(1e-8f);
    const cv::Point3f& a = vertices[face[0]];
    const cv::Point3f& b = vertices[face[1]];
    const cv::Point3f& c = vertices[face[2]];
    if (cv::norm(a - b) < minEdge || cv::norm(b - c) < minEdge || cv::norm(a - c) < minEdge) return false;
    plane = korvilan::face2plane(vertices, face);
    // One test covers all four components: a NaN in any of them makes the sum NaN, and squares
    // cannot cancel each other.
    return !std::isnan(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2] + plane[3] * plane[3]);
}

// Example with two chunks: if band 0 gets 3 and 2 faces and band 1 gets 1 and 4, the chunks write
// into band 0 from 0 and 3 and into band 1 from 5 and 6, and start becomes {0, 5, 10}.
FaceBands binFacesIntoBands(const std::vector<PixelBox>& boxes, size_t faceCount, int height, int bandRows) {
    FaceBands bands;
    bands.bandRows = bandRows;
    const int bandCount = (height + bandRows - 1) / bandRows;
    const int chunks = chunkCount(faceCount, kFacesPerChunk);
    std::vector<size_t> counts(static_cast<size_t>(chunks) * bandCount, 0);
    cv::parallel_for_(cv::Range(0, chunks), CountBandFacesBody(boxes, faceCount, bandCount, bandRows, counts));

    // Band b lists the faces of chunk 0, then of chunk 1, ...; offsets[k][b] is where chunk k
    // starts writing into band b.
    bands.start.assign(static_cast<size_t>(bandCount) + 1, 0);
    std::vector<size_t> offsets(counts.size());
    size_t position = 0;
    for (int b = 0; b < bandCount; ++b) {
        bands.start[b] = position;
        for (int k = 0; k < chunks; ++k) {
            offsets[static_cast<size_t>(k) * bandCount + b] = position;
            position += counts[static_cast<size_t>(k) * bandCount + b];
        }
    }
    // The extra last entry closes the last band, so that start[b + 1] can be read for every band.
    bands.start[bandCount] = position;
    bands.faces.resize(position);
    cv::parallel_for_(cv::Range(0, chunks), BinFacesBody(boxes, faceCount, bandCount, bandRows, offsets, bands.faces));
    return bands;
}

}  // namespace mesh_detail
