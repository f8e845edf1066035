// Per-face texture blocks: a frame of 16 x 16 blocks around the texture, one per face whose
// texture must be synthesised, each painted from 63 colours (corners and edge samples)
// through a fixed interpolation matrix.
#include "texturing/mesh_graph/mesh_graph.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mesh_graph {
namespace {

constexpr int kBlockColours = 3 * edgeSegments;  // 63
constexpr int kEdgeSamples = edgeSegments - 1;    // 20
// Corner pairs in the order in which edge samples are appended and painted: colour rows 3 to 22
// belong to edge (0, 1), 23 to 42 to (0, 2) and 43 to 62 to (1, 2). sampleFaceEdges, the painting
// loop and anchorOf all depend on this order.
constexpr int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// The first face of `a` other than `face` that `b` also belongs to; -1 when there is none.
int sharedFace(const Vertex& a, const Vertex& b, int face) {
    for (int g : a.faces) {
        if (g != face && std::find(b.faces.begin(), b.faces.end(), g) != b.faces.end()) return g;
    }
    return -1;
}

// The neighbouring textured face across edge (a, b) of `face` whose texture the edge's samples
// are read from; -1 when the edge gets none.
int sampledNeighbour(const std::vector<Vertex>& vertices, const std::vector<InpaintingFace>& faces, int face, int a,
                     int b) {
    const Vertex& A = vertices[size_t(a)];
    const Vertex& B = vertices[size_t(b)];
    // An edge with an uncoloured end is not sampled, even if a textured face lies across it.
    if (A.needsColor || B.needsColor) return -1;
    const int g = sharedFace(A, B, face);
    if (g < 0 || faces[size_t(g)].needsInpainting) return -1;
    return g;
}

// The block positions in ring order: the outermost ring clockwise from its top-left corner,
// then the next one inwards.
class Spiral {
public:
    Spiral(int width, int height) : width_(width), height_(height) {}
    cv::Point position() const { return {x_, y_}; }
    void advance() {
        switch (direction_) {
            case Right:
                // The ring number is raised on the first step of a ring, not at its end, so the
                // turning limits for Right, Down and Left count from the ring being walked. In
                // ring 1 the walk turns down at x = width - 16.
                if (newRing_) newRing_ = false, ++ring_;
                x_ += inpaintingAreaSize;
                if (x_ >= width_ - inpaintingAreaSize * ring_) direction_ = Down;
                break;
            case Down:
                y_ += inpaintingAreaSize;
                if (y_ >= height_ - inpaintingAreaSize * ring_) direction_ = Left;
                break;
            case Left:
                x_ -= inpaintingAreaSize;
                if (x_ < inpaintingAreaSize * ring_) direction_ = Up;
                break;
            case Up:
                y_ -= inpaintingAreaSize;
                // The ring ends one block below its start, as the start is already taken. In ring
                // 1 that is (0, 16); the next step goes right to (16, 16), the top-left corner of
                // ring 2.
                if (y_ < inpaintingAreaSize * ring_ + inpaintingAreaSize) newRing_ = true, direction_ = Right;
                break;
        }
    }

private:
    enum Direction { Right, Down, Left, Up };
    int width_, height_;
    int x_ = 0, y_ = 0, ring_ = 0;
    bool newRing_ = true;
    Direction direction_ = Right;
};

// Anchor texel (column, row) of colour row k within a block.
cv::Point anchorOf(int k) {
    if (k == 0) return {2, 2};
    if (k == 1) return {2, 13};
    if (k == 2) return {13, 2};
    // Two consecutive samples share one anchor, so the 20 samples of an edge cover 10 texels. Rows
    // 3 and 4 both lie at (2, 12), next to corner 1, and rows 21 and 22 at (2, 3), next to corner
    // 0. Rows 43 and 44 start the third edge at (12, 3), next to corner 2.
    const int half = (k - 1) / 2;
    if (k <= 22) return {2, 13 - half};
    if (k <= 42) return {23 - half, 2};
    return {33 - half, half - 18};
}

// Paints one block per block face. The faces have separate blocks, so workers write to different
// texels of the shared texture.
class CalculateOutputTextureLoopBody : public cv::ParallelLoopBody {
public:
    CalculateOutputTextureLoopBody(const std::vector<Vertex>& vertices, const std::vector<InpaintingFace>& faces,
                                   const cv::Mat& blockInterpolationMatrix, const int& edgeSegments,
                                   const int& blockSide, cv::Mat& texture)
        : vertices_(vertices),
          faces_(faces),
          matrix_(blockInterpolationMatrix),
          edgeSegments_(edgeSegments),
          blockSide_(blockSide),
          texture_(texture) {}

    void operator()(const cv::Range& range) const override {
        const int samples = edgeSegments_ - 1;
        // Reused for all faces of the range; each face rewrites all of its rows.
        cv::Mat colours(3 * edgeSegments_, 3, CV_64FC1);
        for (int f = range.start; f < range.end; ++f) {
            const InpaintingFace& face = faces_[size_t(f)];
            if (!isBlockFace(face)) continue;
            const std::vector<int>& indices = face.vertexIndices;
            const auto setRow = [&](int row, const cv::Vec3d& c) {
                for (int ch = 0; ch < 3; ++ch) colours.at<double>(row, ch) = c[ch];
            };
            const auto colourOf = [&](int vertex) {
                const cv::Vec3b& c = vertices_[size_t(vertex)].color;
                return cv::Vec3d(c[0], c[1], c[2]);
            };
            // With all three edges sampled, the index list holds 3 corners and 60 samples, already
            // in the order of the colour rows.
            if (int(indices.size()) == 3 * edgeSegments_) {
                for (int k = 0; k < 3 * edgeSegments_; ++k) setRow(k, colourOf(indices[size_t(k)]));
            } else {
                for (int k = 0; k < 3; ++k) setRow(k, colourOf(indices[size_t(k)]));
                // Walks through the appended samples, which exist only for sampled edges; it must
                // not move on for an edge that is blended.
                size_t next = 3;
                for (int e = 0; e < 3; ++e) {
                    const int s = indices[size_t(kEdges[e][0])], t = indices[size_t(kEdges[e][1])];
                    // Has to give the same answer as when sampleFaceEdges ran, or the cursor would
                    // read another edge's samples or run past the list. The needsColor and
                    // needsInpainting flags must therefore not change between the two calls.
                    const bool sampled = sampledNeighbour(vertices_, faces_, f, s, t) >= 0;
                    for (int j = 1; j <= samples; ++j) {
                        const int row = 3 + samples * e + (j - 1);
                        if (sampled) {
                            setRow(row, colourOf(indices[next++]));
                        } else {
                            // Uses the weights of the sampled positions, so j = 1 lies next to t:
                            // one part of s to 20 parts of t.
                            setRow(row, (double(j) * colourOf(s) + double(edgeSegments_ - j) * colourOf(t)) /
                                            double(edgeSegments_));
                        }
                    }
                }
            }
            // A 256 x 63 matrix times 63 x 3 colours gives one colour per texel. The matrix runs
            // down the columns of the block, hence the index with x as the major part.
            const cv::Mat block = matrix_ * colours;  // row 16 x + y: texel (x, y)
            const cv::Point origin(int(face.uvs[0].x), int(face.uvs[0].y));
            for (int x = 0; x < blockSide_; ++x) {
                for (int y = 0; y < blockSide_; ++y) {
                    const double* c = block.ptr<double>(blockSide_ * x + y);
                    texture_.at<cv::Vec3b>(origin.y + y, origin.x + x) = cv::Vec3b(
                        cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]), cv::saturate_cast<uchar>(c[2]));
                }
            }
        }
    }

private:
    const std::vector<Vertex>& vertices_;
    const std::vector<InpaintingFace>& faces_;
    const cv::Mat& matrix_;
    const int& edgeSegments_;
    const int& blockSide_;
    cv::Mat& texture_;
};

}  // namespace

// Each row holds the weights of the 63 colours for one texel and sums to 1, so a face of uniform
// colour yields a uniform block. The corner and edge colours extend to the block's border, and
// only the triangle's interior mixes all of them.
cv::Mat blockInterpolationMatrix() {
    cv::Mat matrix = cv::Mat::zeros(inpaintingAreaSize * inpaintingAreaSize, kBlockColours, CV_64FC1);
    for (int x = 0; x < inpaintingAreaSize; ++x) {
        for (int y = 0; y < inpaintingAreaSize; ++y) {
            double* row = matrix.ptr<double>(inpaintingAreaSize * x + y);
            const auto pair = [row](int k) { row[k] = 0.5, row[k + 1] = 0.5; };
            // The tests run in order, and later ones rely on earlier ones. Once the three corner
            // regions are gone, y lies between 3 and 12 in the left strip and x between 3 and 12
            // in the top strip, which keeps the column pairs below within their own edge.
            if (std::max(x, y) <= 2) {
                row[0] = 1;
            } else if (y - x >= 11) {
                row[1] = 1;
            } else if (x - y >= 11) {
                row[2] = 1;
            } else if (x <= 2) {
                // Takes the two samples anchored at this height: y = 12 gives columns 3 and 4, y =
                // 3 gives 21 and 22.
                pair(27 - 2 * y);
            } else if (y <= 2) {
                pair(47 - 2 * x);
            } else if (x + y >= 15) {
                // Texels on and beyond the diagonal edge use the sample pair at the matching place
                // along it: (12, 3) gives columns 43 and 44, (3, 12) gives 61 and 62. The division
                // must truncate towards zero: at (3, 13) it gives -5 and again column 61, while
                // rounding down would give 63, past the last column.
                pair(51 - 2 * ((x - y - 1) / 2));
            } else {
                // Inverse square distance to all anchors. Here x and y are at least 3 and x + y is
                // at most 14, while the anchors lie on x = 2, y = 2 or x + y = 15, so no distance
                // is 0.
                cv::Mat weights(1, kBlockColours, CV_64FC1);
                for (int k = 0; k < kBlockColours; ++k) {
                    const cv::Point a = anchorOf(k);
                    const double d2 = double((x - a.x) * (x - a.x) + (y - a.y) * (y - a.y));
                    weights.at<double>(0, k) = std::pow(std::sqrt(d2), -2.0);
                }
                cv::normalize(weights, weights, 1.0, 0.0, cv::NORM_L1);
                // The temporary header wraps the row's own memory, so the copy lands in the
                // matrix.
                weights.copyTo(cv::Mat(1, kBlockColours, CV_64FC1, row));
            }
        }
    }
    return matrix;
}

// Grows texture and mask by K rings of blocks and gives each block face one block. Texture
// coordinates of the other faces move along with the old content; the returned offset is that
// shift, the same in x and y.
int layoutFaceBlocks(cv::Mat& texture, cv::Mat& mask, std::vector<InpaintingFace>& faces) {
    if (!(texture.cols >= inpaintingAreaSize)) failAssertion("inputTexture.cols >= inpaintingAreaSize", __FILE__, __LINE__);
    long long count = 0;
    for (const InpaintingFace& f : faces) count += isBlockFace(f) ? 1 : 0;
    const int R = int(std::ceil(float(texture.rows) * 0.0625f));
    const int C = int(std::ceil(float(texture.cols) * 0.0625f));
    // K rings offer K * (2R + 2C + 4K) blocks; the test counts slightly fewer, so there is room
    // for all. A 64 x 64 texture has R = C = 4: ten block faces need K = 1, giving 96 x 96 with
    // offset 16. Without block faces K stays 0, and the sizes are only rounded up to multiples of
    // 16.
    int K = 0;
    while ((long long)K * (2LL * R + 2LL * C + K) < count) ++K;
    const int H = inpaintingAreaSize * R + 2 * inpaintingAreaSize * K;
    const int W = inpaintingAreaSize * C + 2 * inpaintingAreaSize * K;
    const int offset = inpaintingAreaSize * K;

    cv::Mat grownMask = cv::Mat::zeros(H, W, CV_8UC1);
    mask.copyTo(grownMask(cv::Rect(offset, offset, mask.cols, mask.rows)));
    Spiral spiral(W, H);
    for (InpaintingFace& f : faces) {
        if (isBlockFace(f)) {
            const cv::Point p = spiral.position();
            // paintFaceBlocks reads the block's origin from uvs[0], so a block face has to arrive
            // here without texture coordinates.
            f.uvs.push_back(cv::Point2d(p.x, p.y));
            // The whole block is marked in the mask, including the part beyond the face's
            // triangle.
            grownMask(cv::Rect(p.x, p.y, inpaintingAreaSize, inpaintingAreaSize)).setTo(255);
            spiral.advance();
        } else {
            for (cv::Point2d& uv : f.uvs) uv += cv::Point2d(offset, offset);
        }
    }
    cv::Mat grownTexture = cv::Mat::zeros(H, W, CV_8UC3);
    texture.copyTo(grownTexture(cv::Rect(offset, offset, texture.cols, texture.rows)));
    texture = grownTexture;
    mask = grownMask;
    return offset;
}

// Appends 20 samples for each block face edge that borders a textured face, both to the vertices
// and to the face's index list. It has to run before propagateColors, which uses the samples as
// colour sources, and before paintFaceBlocks, which expects them in the index lists. Texture
// coordinates must already refer to the given texture.
void sampleFaceEdges(const cv::Mat& texture, const cv::Rect& source, std::vector<Vertex>& vertices,
                     std::vector<InpaintingFace>& faces) {
    const auto texel = [&](double column, double row) {
        // Clamping to source keeps rounded positions from reading texels outside that area.
        const int x = std::min(std::max(int(std::nearbyint(column)), source.x), source.x + source.width - 1);
        const int y = std::min(std::max(int(std::nearbyint(row)), source.y), source.y + source.height - 1);
        return texture.at<cv::Vec3b>(y, x);
    };
    size_t blockFaces = 0;
    for (const InpaintingFace& f : faces) blockFaces += isBlockFace(f) ? 1 : 0;
    vertices.reserve(vertices.size() + blockFaces * 3 * kEdgeSamples);
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isBlockFace(faces[f])) continue;
        for (const auto& edge : kEdges) {
            const int a = faces[f].vertexIndices[size_t(edge[0])];
            const int b = faces[f].vertexIndices[size_t(edge[1])];
            const int g = sampledNeighbour(vertices, faces, int(f), a, b);
            if (g < 0) continue;
            // The neighbour may list the two shared corners at any positions, so its texture
            // coordinates are looked up by vertex.
            int currentA = -1, currentB = -1;
            for (int k = 0; k < 3; ++k) {
                if (faces[size_t(g)].vertexIndices[size_t(k)] == a) currentA = k;
                if (faces[size_t(g)].vertexIndices[size_t(k)] == b) currentB = k;
            }
            if (!((currentA >= 0) && (currentB >= 0))) failAssertion("(currentA >=0) && (currentB >= 0)", __FILE__, __LINE__);
            const cv::Point2d uvA = faces[size_t(g)].uvs[size_t(currentA)];
            const cv::Point2d uvB = faces[size_t(g)].uvs[size_t(currentB)];
            const cv::Vec3d A(vertices[size_t(a)].x, vertices[size_t(a)].y, vertices[size_t(a)].z);
            const cv::Vec3d B(vertices[size_t(b)].x, vertices[size_t(b)].y, vertices[size_t(b)].z);
            const std::vector<int> corners(faces[f].vertexIndices.begin(), faces[f].vertexIndices.begin() + 3);
            for (int i = 1; i <= kEdgeSamples; ++i) {
                // The same weights place the sample in space and in the texture: i = 1 lies 1/21
                // of the way from b to a, i = 20 lies next to a.
                const double wa = i, wb = edgeSegments - i;
                Vertex sample;
                sample.x = (wa * A[0] + wb * B[0]) / edgeSegments;
                sample.y = (wa * A[1] + wb * B[1]) / edgeSegments;
                sample.z = (wa * A[2] + wb * B[2]) / edgeSegments;
                sample.color = texel((wa * uvA.x + wb * uvB.x) / edgeSegments, (wa * uvA.y + wb * uvB.y) / edgeSegments);
                // Linking the sample to all three corners of the face lets propagateColors reach
                // it from any of them.
                sample.neighbors = corners;
                sample.needsColor = false;
                // The size is the index the sample is about to get, so this line must come before
                // the vertex is appended.
                faces[f].vertexIndices.push_back(int(vertices.size()));
                vertices.push_back(std::move(sample));
            }
        }
    }
}

// Corner colours must be final by now, so colour propagation comes first. The loop body keeps
// references to the matrix and the two local sizes, which live until the parallel loop returns.
void paintFaceBlocks(const std::vector<Vertex>& vertices, const std::vector<InpaintingFace>& faces, cv::Mat& texture) {
    const cv::Mat matrix = blockInterpolationMatrix();
    const int segments = edgeSegments, side = inpaintingAreaSize;
    cv::parallel_for_(cv::Range(0, int(faces.size())),
                      CalculateOutputTextureLoopBody(vertices, faces, matrix, segments, side, texture), -1);
}

}  // namespace mesh_graph
