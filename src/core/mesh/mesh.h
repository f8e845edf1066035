// korvilan::Mesh, the exchange type of all geometry, with its texture parametrisation, its
// loading and saving through the model files, normals and adjacency. Geometric queries,
// transformations and subsets are declared here as members and in core/mesh_geometry.h.
//
// Texture coordinates: x along the texture's columns, y along its rows, origin top-left. A mesh
// that holds its texture keeps them in pixels; model files hold them normalised to 0..1.
// Indices are size_t; SIZE_MAX marks "none". The adjacency members are derived data: they go
// stale when `faces` changes, until fillVertex2faces / findEdgesFast rebuild them.
#pragma once

#include "core/enumerations.h"
#include "core/mesh/patch.h"
#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <iosfwd>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvilan {

// The face-to-patch index of a face without a patch.
constexpr size_t kNoPatchIndex = std::numeric_limits<size_t>::max();

class PLENMOR_EXPORT PatchBasedParametrization {
public:
    PinholeCamera camera;  // camera of the source images; default: empty K and D, identity, (-1, -1)
    std::vector<Patch> patches;
    std::vector<size_t> faceIndex2patchIndex;                    // kNoPatchIndex: no patch
    std::vector<std::vector<size_t>> imageIndex2patchesIndices;  // patches cut from each image
    std::vector<std::vector<cv::Point_<double>>> uvMapping;      // per face, one point per corner
    cv::Mat texture;

    PatchBasedParametrization();
    // Default camera, no patches or coordinates, empty texture.
    void clear();

    // ---- Patches (core/patch_uv_mapping.cpp) ----

    // Appends every patch index to the list of its imageIndex, growing the lists (with a
    // WARNING "Resized imageIndex2patchesIndices!") when an index is past their end.
    void fillImageIndex2patchesIndices();
    // Not implemented: always fails the check "false".
    void computePatchesMasks();
};

// Exported whole: the mesh and its operations are part of the host interface.
class PLENMOR_EXPORT Mesh {
public:
    std::vector<cv::Point3_<float>> vertices;         // positions, in `units`
    std::vector<cv::Point3_<float>> verticesNormals;  // unit normals: empty or one per vertex
    std::vector<std::vector<size_t>> faces;           // corner vertex indices (triangles here)
    PatchBasedParametrization parametrization;
    // (face a, face b) with a < b sharing an edge -> that edge (smaller vertex first).
    std::map<std::pair<size_t, size_t>, std::pair<size_t, size_t>> faces2edge;
    std::vector<std::vector<size_t>> vertex2faces;      // per vertex, its faces (once per corner)
    std::vector<std::vector<size_t>> neighboringFaces;  // per face, the faces sharing an edge
    std::vector<float> verticesWeights;                 // per vertex, default 1.0 where filled
    std::vector<std::string> textureNames;              // one per texture index
    std::vector<int> facesTextureIndices;               // per face
    bool isWatertight = false;  // result of the last findEdgesFast
    bool isEncrypted = false;   // handed to the model writer as its encryption flag
    PhysicalUnits units = PHYSICAL_UNITS_METERS;
    std::map<std::string, cv::Mat> additionalTextures;
    // Absolute positions of every vertex per blendshape name; always one per vertex.
    std::map<std::string, std::vector<cv::Point3_<float>>> blendshapes;

    // Loads a model file (see initialize); an empty name gives the empty mesh in meters. A file
    // that does not exist fails the check "doesFileExist(filename)".
    explicit Mesh(const std::string& filename = "", bool findEdges = true, bool readNormals = true,
                  bool readTexture = false, std::string* textureName = nullptr);
    // Loads from an open stream (binary PLY only); `filename` only selects the format.
    Mesh(std::istream* stream, const std::string& filename, bool findEdges, bool readNormals, bool readTexture,
         std::string* textureName);
    // Copies share the pixels of the matrix members. Copy construction logs "Mesh object copied".
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    Mesh(Mesh&& other);
    Mesh& operator=(Mesh&& other);
    ~Mesh();

    // The loading body of both constructors (a null stream reads the file): reads vertices,
    // normals (readNormals) and texture with pixel coordinates (readTexture, files only),
    // recomputes missing normals, replaces degenerate ones by (0, 0, 1), builds vertex2faces
    // and, with findEdges, the edge adjacency.
    void initialize(std::istream* stream, const std::string& filename, bool findEdges, bool readNormals,
                    bool readTexture, std::string* textureName);

    // Exchanges every member with `other`, so per-vertex and per-face data stay with their
    // geometry. No element is copied except the camera.
    void swap(Mesh& other);
    // Empties geometry, adjacency and the parametrisation, and with them the per-vertex weights
    // and blendshapes and the per-face texture indices, which would no longer match; texture
    // names, flags, units and additional textures stay.
    void clear();

    // *this = Mesh(filename, true, true, false, nullptr); unchanged when that throws.
    void read(const std::string& filename);
    // *this = Mesh(filename, false, false, true, nullptr).
    void readTexturedMesh(const std::string& filename);
    // Geometry only, writer chosen by the extension; logs "texture is not saved" at ERROR when
    // the mesh holds a texture.
    void write(const std::string& filename) const;
    // With a non-empty `textureName`, normalised coordinates and the texture (written to that
    // path); normals with `saveNormals`. `byExtension` picks the writer by the extension,
    // otherwise a text PLY is written. The mesh is not changed.
    void save(const std::string& filename, const std::string& textureName, bool byExtension,
              bool saveNormals) const;

    // Stores the texture (sharing pixels) and scales normalised coordinates to its pixels.
    void setTexture(cv::Mat& texture);

    // Appends `other`'s vertices, faces (renumbered) and coordinate lists; when only one of
    // the meshes has coordinates, the faces of the other get (0, 0) at every corner, so each
    // list stays with its face. Blendshapes are extended so that each keeps one position per
    // vertex. Normals, weights and adjacency are left as they were (stale).
    void addMesh(const Mesh& other);

    // vertex2faces: one list per vertex, faces in increasing order, once per corner.
    void fillVertex2faces();
    // neighboringFaces, faces2edge and isWatertight from the edges of all faces. With
    // `checkWatertightness` it logs the result and edges shared by more than two faces.
    void findEdgesFast(bool checkWatertightness);
    // The same by comparing all face pairs (quadratic); isWatertight is not touched.
    void findEdges();

    // ---- Patches, blendshapes, clustering ----

    // Per-face coordinates from the patches: each corner projected by its face's patch pose
    // into the camera, moved from the patch's image offset to its texture offset, appended to
    // the face's list (so lists of faces with a patch should start empty). Faces without a
    // patch, or with a corner outside the patch image (WARNING, the patch is then dropped),
    // get (0, rows - 1) at every corner. faceIndex2patchIndex must hold one entry per face
    // (cv::Exception). Throws CancelException when the cancel flag is set before or after.
    void fillUvMapping();
    // Replaces `blendshapes` from the offset files under `directory`: the listed names, or with
    // a null or empty list every ".bin" file of the tree (an empty list receives the names).
    // Position j is vertex j plus offset j. A mesh without vertices, a missing or short file,
    // a name listed or found twice fail checks, and leave `blendshapes` as it was.
    void loadBlendshapes(std::string directory, std::vector<std::string>* blendshapeNamesPtr);
    // Greedy merging of neighbouring faces, closest centres first, down to `clustersCount`
    // clusters (or until no neighbouring pair is left); `clusterOfFace` gets dense cluster
    // numbers, by lowest record. Rebuilds neighboringFaces when they do not match the faces.
    // Throws CancelException when the flag is set on entry or after the result is written.
    void facesClusterization(std::vector<size_t>& clusterOfFace, size_t clustersCount);

    // ---- Geometric queries (core/mesh_geometry.cpp) ----

    // Largest minus smallest dot product of `direction` with the vertices (not normalised);
    // 0 with a WARNING "empty mesh!" for an empty mesh.
    float getHeight(const cv::Vec<float, 3>& direction) const;
    // Vertex mean (verticesOnly, or no faces), centre of mass (watertight), else the triangle
    // centroids weighted by |(p1 - p0).(p2 - p0)|. No vertices raises "!vertices.empty()".
    cv::Point3_<float> getCentroid(bool verticesOnly) const;
    // The box of the vertices, (0, 0, 0) for an empty mesh; `corners` gets the eight corners
    // in the order 4 ix + 2 iy + iz (0: minimum, 1: maximum).
    void computeBoundingBox(cv::Point3_<float>* minCorner, cv::Point3_<float>* maxCorner,
                            std::vector<cv::Point3_<float>>* corners) const;
    // Normalised sum of the normals (one per face in `faceNormals`) of the vertex's faces.
    // Raises cv::Exception for an index out of range, a vertex without faces, a zero sum.
    cv::Point3_<float> computeVertexNormal(const std::vector<cv::Point3_<float>>& faceNormals,
                                           size_t vertexIndex) const;

    // ---- Transformations ----

    // Vertices by the pose, normals by its rotation; everything else (blendshapes too) unchanged.
    void project3d(const PoseRT& pose);
    void project3d(const PoseRT& pose, Mesh& transformed) const;
    // Moves the vertex mean to the origin, then turns the current direction onto the canonic
    // one (both taken as unit vectors). Parallel directions give the identity rotation,
    // opposite ones a half turn; a zero current direction raises cv::Exception.
    PoseRT getCanonicPose(cv::Point3_<double> currentVerticalDirection,
                          cv::Point3_<double> canonicVerticalDirection) const;
    PoseRT projectToCanonicPose(cv::Point3_<double> currentVerticalDirection,
                                cv::Point3_<double> canonicVerticalDirection);
    // Turns and shifts the mesh so that `currentPlane` lands on `canonicPlane`; logs
    // "Invalid transform to canonic plane: ..." at ERROR when it does not.
    PoseRT projectToCanonicPose(const cv::Vec<float, 4>& currentPlane, const cv::Vec<float, 4>& canonicPlane);
    // The viewer pose of `orientation`, moved so that the centroid lands at the origin; the
    // plane is carried along and the pose returned, each when given.
    void projectToMeshlabSystem(const DeviceOrientation& orientation, cv::Vec<float, 4>* plane, PoseRT* pose);

    // ---- Subsets ----

    // Faces with all (requireAllVertices) or any corners strictly below `threshold` in plane value.
    void getFacesOnPlaneOrBelow(const cv::Vec<float, 4>& plane, std::vector<bool>* faceMask, Mesh* subset,
                                float threshold, bool requireAllVertices) const;
    // A copy with only the listed faces (in list order, repetitions kept) and their per-face
    // data; every vertex stays. vertex2faces is rebuilt; neighboringFaces, faces2edge and
    // isWatertight still describe the source.
    void getMeshSubsetFromFaces(const std::vector<size_t>& faceIndices, Mesh& subset) const;
    void getMeshSubsetFromFaces(const std::vector<bool>& faceMask, Mesh& subset) const;
    // `facesMask` CV_8UC1 with one element per face; non-zero selects.
    void getMeshSubsetFromFaces(const cv::Mat& facesMask, Mesh& subset) const;
    // The vertices where the CV_8UC1 mask is non-zero (renumbered), and the faces whose corners
    // all stay. Per-vertex data (normals, weights, blendshapes) and per-face data (coordinates,
    // texture indices) follow the renumbering; texture, texture names, additional textures,
    // units and the encryption flag are kept; camera, patches and adjacency are not.
    void getMeshSubset(cv::Mat verticesMask, Mesh& subset) const;
    // Every face except the listed ones (indices past the end are ignored); no vertex removed.
    void removeFacesFromMesh(const std::vector<size_t>& faceIndices);
    void removeFacesFromMesh(const std::vector<bool>& faceMask);
    void removeFacesFromMesh(const std::vector<size_t>& faceIndices, Mesh& result) const;
    void removeFacesFromMesh(const std::vector<bool>& faceMask, Mesh& result) const;
    // getMeshSubset of the vertices that some face uses; vertex2faces must be built
    // ("vertex2faces.size() == vertices.size()").
    void removeUnreferencedVertices();
    void removeUnreferencedVertices(Mesh& result) const;
};

// The unnormalised (p1 - p0) x (p2 - p0) of a triangle (length: twice its area); a face of
// another size fails the check "face.size() == triangleVerticesCount".
cv::Point3_<float> computeFaceNormal(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face);

// One unit normal per vertex: the area-weighted sum of its triangles' normals. A vertex no
// triangle uses gets (NaN, NaN, NaN). Other face sizes and NaN face normals are skipped.
void computeVerticesNormals(const std::vector<cv::Point3_<float>>& vertices,
                            const std::vector<std::vector<size_t>>& faces, std::vector<cv::Point3_<float>>& normals);

// Appends every face index under each pair (a < b, by sorted position) of its corners; the
// map is not cleared. Triangles give their edges, larger faces their diagonals too.
void computeEdgeToFacesMap(const std::vector<std::vector<size_t>>& faces,
                           std::map<std::pair<size_t, size_t>, std::vector<size_t>>& edgeToFaces);

// Pixels to 0..1 and back, in place, against the texture's column and row counts. An empty
// texture fails the check "texture.cols && texture.rows" (denormalizeMapping: unless there
// are no coordinates to convert), rather than turning every coordinate into 0 or infinity.
void normalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, const cv::Mat& texture);
void denormalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, const cv::Mat& texture);

}  // namespace korvilan
