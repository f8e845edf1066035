/*
 * Turns an image of radii into a textured triangle mesh. reconstructMesh checks the input, places
 * one vertex per pixel, links them row by row, closes the top with a pole and smooths around it.
 * On request it also caps the bottom and rebuilds the surface, then simplifies when there are too
 * many faces. The steps up to the bottom cap address vertices by their grid index, so they must
 * precede the rebuild and the simplification, which replace the vertex list. Texture coordinates
 * come last, for the final vertices.
 */
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"

#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"
#include "mesh/cutting/cut_cap_triangulation.h"
#include "mesh/edge_collapse_simplifier.h"
#include "mesh/laplacian_smoother.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/poisson_reconstruction.h"
#include "pipeline/cylinder/cylinder_texture_padding.h"
#include "pipeline/cylinder/cylinder_uv_mapping.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

float getParameterizationAngle(float column, int n) {
    const int G = n * 190 / 512;
    const float I = float(n) * 209.0f / 512.0f;
    float t;
    // For n of 1 or 2 the integer division gives G = 0, which the outer pieces would divide by.
    if (G <= 0)  // too few columns to stretch
        t = column;
    else if (column <= float(G))
        t = column * I / float(G);
    else if (column >= float(n - G - 1))
        t = (1.0f - I / float(G)) * float(n - 1) + column * I / float(G);
    else
        t = I + float(double(column - float(G)) * double(float(n - 1) - 2.0f * I) / double(n - 2 * G - 1));
    return float(-2.0 * CV_PI * t / n);
}

// The blend follows the squared distance and is flat beyond `radius`, which must not be zero. With
// weights 5 at the centre and 1 far away, half the radius gives t = 0.25 and a weight of 0.25 * 1
// + 0.75 * 5 = 4.
void fillSimplificationWeights(const korvilan::Mesh& mesh, std::vector<float>& weights, const cv::Point3f& centre,
                               float centreWeight, float farWeight, float radius) {
    weights.resize(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const cv::Point3f& v = mesh.vertices[i];
        const double dx = double(v.x) - centre.x, dy = double(v.y) - centre.y, dz = double(v.z) - centre.z;
        const float d = float(std::sqrt(dx * dx + dy * dy + dz * dz));
        const float t = std::min(d * d / (radius * radius), 1.0f);
        weights[i] = t * farWeight + (1.0f - t) * centreWeight;
    }
}

namespace {

double secondsSince(int64_t start) { return double(cv::getTickCount() - start) / cv::getTickFrequency(); }

void checkFits(const cv::Mat& texture, const cv::Mat& geometry, const CylinderPipelineParameters& p,
               size_t& centreIndex) {
    CHECK(!texture.empty()) << "the cylinder texture is empty";
    CHECK(geometry.type() == CV_32FC1) << "the geometry image must be CV_32FC1, not type " << geometry.type();
    CHECK(p.capColumns == geometry.cols && p.sideColumns == geometry.cols)
        << "the cap and side columns (" << p.capColumns << ", " << p.sideColumns << ") must equal the geometry image's "
        << geometry.cols;
    CHECK(p.capRows >= 1 && p.sideRows >= 1 && p.capRows + p.sideRows == geometry.rows)
        << "the cap and side rows (" << p.capRows << " + " << p.sideRows << ") must make up the geometry image's "
        << geometry.rows;
    CHECK(p.capPoleSmoothRows >= 0 && p.capPoleSmoothRows <= geometry.rows)
        << "the smoothed cap rows " << p.capPoleSmoothRows << " lie outside the geometry image";
    const float column = float(p.faceCenterPixel.x), row = float(p.faceCenterPixel.y);
    CHECK(column >= 0.0f && column < float(geometry.cols) && row >= 0.0f && row < float(geometry.rows))
        << "the simplification centre (" << column << ", " << row << ") lies outside the geometry image";
    // Row-major index, valid because capColumns was checked to equal the image's columns. It is
    // computed in float, so the result is bounded again before it is used as a subscript.
    centreIndex = size_t(float(p.capColumns) * row + column);
    CHECK(centreIndex < geometry.total()) << "the simplification centre lies outside the geometry image";
    cv::Point bad;
    // The quiet flag makes checkRange return false instead of throwing, so the message can name
    // the pixel.
    CHECK(cv::checkRange(geometry, true, &bad)) << "the geometry image holds a value that is not finite, at column "
                                                << bad.x << ", row " << bad.y;
}

// Closes the bottom ring with a planar cap, in the frame where the cylinder axis is z.
void capBottom(korvilan::Mesh& mesh, const CylinderPipelineParameters& p) {
    // The quarter turn about x brings the ring's plane, which has constant y, into the xy plane,
    // so the contour can be given by x and y alone.
    rotateVertices(mesh.vertices, (cv::Mat_<double>(3, 1) << CV_PI / 2, 0.0, 0.0));
    const int n = p.sideColumns;
    // Index of the first vertex in the last side row. With 2 cap rows, 3 side rows and 8 columns
    // it is 16 + 16 = 32, and the ring is 32 to 39; the pole follows at 40.
    const size_t ring = size_t(p.capRows) * p.capColumns + size_t(p.sideRows - 1) * p.sideColumns;
    std::vector<Meshing::CutPoint> contour(n);
    for (int l = 0; l < n; ++l) {
        Meshing::CutPoint& point = contour[l];
        point.x = mesh.vertices[ring + l].x;
        point.y = mesh.vertices[ring + l].y;
        // The columns turn counter-clockwise seen from below the head; the cap fill wants the
        // region to the right of each link, so the loop runs the other way.
        point.prev = (l + 1) % n;
        point.next = (l - 1 + n) % n;
        point.vertexIndex = int32_t(ring + l);
    }
    Meshing::CutMeshPlaneModifier::Parameters params;
    params.shapeFactor = 0.3;
    const Meshing::CutMeshPlaneModifier modifier(mesh, params, 5.0, 1.5);
    const bool status = Meshing::fillHole(modifier.params, contour, mesh.vertices, mesh.faces, nullptr, nullptr, nullptr);
    // Turned back before the status is checked, so a failed cap still leaves the vertices in their
    // usual frame.
    rotateVertices(mesh.vertices, (cv::Mat_<double>(3, 1) << -CV_PI / 2, 0.0, 0.0));
    CHECK(status);
}

}  // namespace

void reconstructMesh(const cv::Mat& texture, const cv::Mat& geometry, korvilan::Mesh& mesh, cv::Point2d* bandPoint,
                     cv::Rect* textureRect, const CylinderPipelineParameters& p, bool fillPadWithMedian,
                     bool padToAtlas, bool watertight, size_t facesCount) {
    size_t centreIndex = 0;
    checkFits(texture, geometry, p, centreIndex);
    const int columns = geometry.cols, rows = geometry.rows;
    const float centerX = float(p.cylinderCenter.x), hatCenterY = float(p.cylinderCenter.y),
                centerZ = float(p.cylinderCenter.z);
    // The names cross: side rows start below the hat at sideBottomY and run to sideTopY.
    const float topY = float(p.sideBottomY), bottomY = float(p.sideTopY);

    std::vector<cv::Point3f>& vertices = mesh.vertices;
    vertices.assign(geometry.total(), cv::Point3f(0.0f, 0.0f, 0.0f));
    for (int r = 0; r < p.sideRows; ++r) {
        const float* row = geometry.ptr<float>(p.capRows + r);
        // r + 1 puts the first row one step past topY and the last exactly on bottomY: 4 rows from
        // 0 to 8 lie at 2, 4, 6 and 8.
        const float y = topY + (bottomY - topY) * float(r + 1) / float(p.sideRows);
        for (int c = 0; c < columns; ++c) {
            const float a = getParameterizationAngle(float(c), p.sideColumns);
            vertices[size_t(p.capRows) * p.capColumns + size_t(r) * p.sideColumns + c] =
                cv::Point3f(std::sin(a) * row[c] + centerX, y, std::cos(a) * row[c] + centerZ);
        }
    }
    // The centre comes from the placed grid, before the Poisson step changes the surface.
    const cv::Point3f centre = vertices[centreIndex];
    for (int i = 0; i < p.capRows; ++i) {
        const float* row = geometry.ptr<float>(i);
        // With 3 cap rows the polar angles are 30, 60 and 90 degrees. The last row lies at the hat
        // centre's height, and none reaches 0 degrees, which is why a separate pole vertex is
        // added.
        const float polar = float(i + 1) / float(p.capRows) * float(CV_PI / 2);
        for (int j = 0; j < columns; ++j) {
            const float a = getParameterizationAngle(float(j), p.capColumns);
            vertices[size_t(i) * p.capColumns + j] =
                cv::Point3f(std::sin(a) * std::sin(polar) * row[j] + centerX, hatCenterY - std::cos(polar) * row[j],
                            std::cos(a) * std::sin(polar) * row[j] + centerZ);
        }
    }

    std::vector<std::vector<size_t>>& faces = mesh.faces;
    faces.clear();
    faces.reserve(2 * size_t(rows - 1) * columns + columns);
    const auto at = [columns](int r, int c) { return size_t(r) * columns + c; };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // The modulo joins the last column to the first, so the seam needs no duplicate
            // vertices.
            const int next = (c + 1) % columns;
            faces.push_back({at(r, next), at(r, c), at(r + 1, c)});
            faces.push_back({at(r + 1, next), at(r, next), at(r + 1, c)});
        }
    cv::Point3d poleSum(0.0, 0.0, 0.0);
    for (int c = 0; c < columns; ++c) poleSum += cv::Point3d(vertices[c]);
    // Appending the pole after the grid keeps the row-major indices valid. It starts as the mean
    // of the first row.
    const size_t pole = vertices.size();
    vertices.push_back(cv::Point3f(poleSum * (1.0 / columns)));
    // The fan runs from c to the next column, against the direction in which the grid triangles
    // use that edge, so both face the same way.
    for (int c = 0; c < columns; ++c) faces.push_back({size_t(c), size_t((c + 1) % columns), pole});

    // The top cap: the first rows and the pole, smoothed with their outer ring held.
    {
        // Only the faces of the first rows and the pole can lie wholly in the cap.
        korvilan::Mesh grid, cap;
        grid.vertices = vertices;
        // This slice relies on the faces having been pushed row by row: 3 smoothed rows of 512
        // columns enclose 2 * 2 * 512 = 2048 triangles. The pole's fan is the last `columns`
        // faces.
        const size_t capGridFaces = 2 * size_t(std::max(p.capPoleSmoothRows - 1, 0)) * columns;
        grid.faces.assign(faces.begin(), faces.begin() + capGridFaces);
        grid.faces.insert(grid.faces.end(), faces.end() - columns, faces.end());
        const size_t smoothed = size_t(p.capPoleSmoothRows) * p.capColumns;
        cv::Mat marked(int(vertices.size()), 1, CV_8UC1, cv::Scalar(0));
        marked.rowRange(0, int(smoothed)).setTo(255);
        marked.at<uint8_t>(int(pole)) = 255;
        grid.getMeshSubset(marked, cap);
        LaplacianSmooth(cap.vertices, cap.faces, size_t(std::max(p.capPoleSmoothIterations, 0)), true);
        // Copying back by position needs the subset to keep the marked vertices in order: the grid
        // rows first, the pole last.
        std::copy(cap.vertices.begin(), cap.vertices.begin() + smoothed, vertices.begin());
        vertices[pole] = cap.vertices.back();
    }

    if (watertight) {
        // The cap finds the ring by grid index, so it must come before the rebuild. The normals
        // are computed after it, so they take the bottom faces into account.
        capBottom(mesh, p);
        const int64_t start = cv::getTickCount();
        std::vector<cv::Point3f> normals;
        korvilan::computeVerticesNormals(vertices, faces, normals);
        std::vector<cv::Point3f> closedVertices;
        std::vector<std::vector<size_t>> closedFaces;
        korvilan::computeMesh_cuttingEdge(vertices, normals, &closedVertices, &closedFaces,
                                          std::min(cv::getNumThreads(), 2));
        vertices.swap(closedVertices);
        faces.swap(closedFaces);
        LOG(INFO) << "poisson time: " << secondsSince(start) << "s";
    }

    if (faces.size() > facesCount) {
        LOG(INFO) << "mesh simplification...";
        std::vector<float> weights;
        // `centre` is a position rather than an index because the rebuild may have replaced the
        // vertices.
        fillSimplificationWeights(mesh, weights, centre, 5.0f, 1.0f, float(p.simplificationWeightRadius));
        const Simplifier simplifier(true, 0.0f, 2);
        std::vector<std::vector<cv::Point3f>> outVertices;
        std::vector<std::vector<std::vector<size_t>>> outFaces;
        simplifier.vmSimplifyMesh(vertices, weights, faces, {SimplificationRule(facesCount, facesCount, 0.0001f, FLT_MAX)},
                                  outVertices, outFaces);
        vertices.swap(outVertices.front());
        faces.swap(outFaces.front());
        // Duplicate faces go first, since dropping faces can leave vertices that nothing refers
        // to.
        removeDublicatedFaces(faces);
        removeUnreferencedVertices(vertices, faces);
        LOG(INFO) << "done.";
    }

    const int W = texture.cols, H = texture.rows;
    FillUvMappingParameters uv;
    uv.cylinderColumns = p.sideColumns;
    uv.hatRows = p.capRows;
    uv.cylinderRows = p.sideRows;
    uv.textureScale = double(p.cylinderWithHatTextureImageSize.width) / double(p.cylinderWithHatGeometryImageSize.width);
    uv.padColumns = cvRound(float(W) * float(p.textureOffsetXFraction));
    uv.padRows = p.textureOffsetY;
    uv.textureWidth = W;
    uv.textureHeight = H;
    uv.padFraction = float(p.textureOffsetXFraction);
    uv.cylinderTopY = topY;
    uv.cylinderBottomY = bottomY;
    uv.centerX = centerX;
    uv.hatCenterY = hatCenterY;
    uv.centerZ = centerZ;
    fillUvMapping(mesh, uv);
    fillTexture(mesh.parametrization.texture, texture, fillPadWithMedian, uv.padFraction, uv.padRows, padToAtlas);

    const int P = uv.padColumns, B = uv.padRows;
    // For W = 100, H = 80, P = 10 and B = 20 the point is (60, 130), inside the band's rows 120 to
    // 139. Atlas padding grows only to the right and downwards, so both outputs stay valid with
    // it.
    if (bandPoint) *bandPoint = cv::Point2d((W + 2 * P) * 0.5, H + 2 * B + B * 0.5);
    if (textureRect) *textureRect = cv::Rect(P, B, W, H);
}
