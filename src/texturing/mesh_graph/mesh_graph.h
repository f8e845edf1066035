// The working model of the mesh-graph texture inpainting: the mesh as a vertex graph with
// per-face records, the colour propagation over graph distances and the per-face 16 x 16
// texture blocks. Internal to texturing; the entry point is mesh_graph_inpainting.h.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace mesh_graph {

// One graph node: a mesh vertex, or an edge sample appended after the mesh's vertices.
struct Vertex {
    double x = 0, y = 0, z = 0;
    cv::Vec3b color{0, 0, 0};  // the texture's channel order
    bool needsColor = true;    // no textured face coloured it (propagation never clears it)
    std::vector<int> neighbors;  // mesh vertex: other corners per face (repeats kept); sample: its face's corners
    std::vector<int> faces;      // increasing; empty for samples
    bool onBottom = false;       // a corner of a face on or below the cut plane
};

// The working record of one face.
struct InpaintingFace {
    std::vector<int> vertexIndices;  // the corners, then the face's edge samples grouped by edge
    // Textured: its three texture points; bottom: one per corner; block face: the block's top-left.
    std::vector<cv::Point2d> uvs;
    bool needsInpainting = false;
    bool onBottom = false;  // laid out in the bottom area (implies needsInpainting)
};

constexpr int inpaintingAreaSize = 16;  // block side in texels
constexpr int edgeSegments = 21;        // 20 samples per edge, 63 colours per block face
constexpr int clusterCap = 3000;

// The OpenCV assertion error of the repair, raised in "inpainting".
[[noreturn]] inline void failAssertion(const char* expression, const char* file, int line) {
    cv::error(cv::Error::StsAssert, expression, "inpainting", file, line);
}

inline bool isBlockFace(const InpaintingFace& f) { return f.needsInpainting && !f.onBottom; }

// Shortest path lengths over the finite off-diagonal entries of the symmetric n x n matrix
// (0 on the diagonal, +inf: no edge), in place; +inf where no path exists. Rows in parallel.
void computeGraphDistanceMatrix(std::vector<std::vector<double>>& distances);

// Gives every uncoloured mesh vertex (the first `meshVertexCount`) that joins a cluster a
// colour from the coloured vertices and edge samples around it. Returns whether any vertex
// took part (the final fill runs only then).
bool propagateColors(std::vector<Vertex>& vertices, size_t meshVertexCount);

// Grows `texture` (CV_8UC3) and `mask` (CV_8UC1) by rings of 16 x 16 blocks, one per block
// face (its top-left appended to its uvs); the old content and every other face's uvs move
// by the returned offset. A texture under 16 columns fails "inputTexture.cols >= inpaintingAreaSize".
int layoutFaceBlocks(cv::Mat& texture, cv::Mat& mask, std::vector<InpaintingFace>& faces);
// Appends 20 samples along each edge a block face shares with a textured face whose two
// corners are coloured, reading `texture` clamped to `source` (the original texels).
void sampleFaceEdges(const cv::Mat& texture, const cv::Rect& source, std::vector<Vertex>& vertices,
                     std::vector<InpaintingFace>& faces);
// Paints each block face's block from its corner and edge colours, faces in parallel.
void paintFaceBlocks(const std::vector<Vertex>& vertices, const std::vector<InpaintingFace>& faces, cv::Mat& texture);

// 256 x 63 CV_64FC1: row 16 x + y holds the weights of the 63 colours for block texel (x, y).
cv::Mat blockInterpolationMatrix();

}  // namespace mesh_graph
