// Cutting a mesh by the horizontal plane z = cutZ and capping the cut, with texture
// coordinates carried across and optional pedestal outlines as further loops.
#pragma once

#include "core/mesh/mesh.h"
#include "mesh/cutting/cut_point.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <vector>

namespace Meshing {

// Key of a crossing edge: (kept vertex, dropped vertex) in the input numbering; ordered by
// `second`, then `first`.
struct IntPair {
    int first = 0;
    int second = 0;
    bool operator<(const IntPair& other) const {
        return second != other.second ? second < other.second : first < other.first;
    }
};

class CutMeshPlaneModifier {
public:
    // Settings of one cut and its cap. Zero-initialised here; every caller sets what it uses.
    struct Parameters {
        bool keepLoopOrientation = false;  // with a pedestal: false reverses cut loops and outlines
        bool capFacesUp = false;           // cap winding: true counter-clockwise in x-y (normal +z)
        bool addPedestal = false;          // add `pedestalShapes` as further loops
        float cutZ = 0.0f;                 // height of the cut plane
        float cutThickness = 0.0f;         // extrusion of the cap along z when |value| > 1e-5
        double minEdge = 0.0;     // triangles with a shorter shortest edge are never refined
        double maxEdge = 0.0;     // a triangle with a longer edge is always refined
        double refineEdge = 0.0;  // a triangle whose longest edge is shorter is not refined for shape
        double shapeFactor = 0.0;  // shape test: circumradius * shapeFactor against the shortest edge
        cv::Point_<double> capUv;  // texture coordinate of every corner of the added faces
        std::vector<std::vector<cv::Point3_<float>>> pedestalShapes;  // outlines (their z is not used)
    };

    // After a run that built a cap: one entry per face of the result, false for cap faces.
    // After a failed cut: true for every face of the unchanged mesh. Empty when the cut found
    // no closed loop.
    std::vector<bool> surfaceFaces;
    // Result of the last run; false until run.
    bool isCuttingSuccessfully = false;
    // The caller's record with minEdge, maxEdge and refineEdge derived from the mesh.
    Parameters params;
    korvilan::Mesh& mesh;  // kept alive by the caller
    // With a pedestal: one vertex loop per outline in the result's numbering, including the
    // points the cap refinement inserted on it; emptied by a failed run.
    std::vector<std::vector<size_t>> pedestalContours;

    // Keeps a reference to `mesh` and derives the edge bounds with caclModifParams, scaling
    // the mean edge length by `maxEdgeScale` and `refineEdgeScale`.
    CutMeshPlaneModifier(korvilan::Mesh& mesh, const Parameters& params, double maxEdgeScale,
                         double refineEdgeScale);

    // Cuts away everything at or below cutZ and caps the cut. Only when the cut succeeded and
    // kept at least one vertex and face are the mesh's vertices, faces and (when it has one
    // entry per face) uvMapping replaced; a mismatched uvMapping is then cleared, since it no
    // longer matches the faces. Otherwise the mesh is unchanged and isCuttingSuccessfully is
    // false. Faces need three corners and valid indices (failed check otherwise).
    void run();

    // The cut on plain arrays into the empty outputs (newUvMapping only with uvMapping, which
    // must hold one entry per face: failed check "uvMapping->size() == faces.size()"). True
    // when no closed loop was found (the clipped mesh, no cap) or the cap was built.
    bool cutMeshZ2(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                   const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                   std::vector<cv::Point3_<float>>& newVertices, std::vector<std::vector<size_t>>& newFaces,
                   std::vector<std::vector<cv::Point_<double>>>* newUvMapping, std::vector<bool>& surfaceFaces);

    // Throws std::logic_error "Pedestal contour does not exist!" without a pedestal, and logs
    // "Pedestal contour is empty!" and throws std::exception when none was made.
    const std::vector<std::vector<size_t>>& getPedestalsContour() const;

    // Shortest corner-to-next-corner distance of all faces, and the scaled mean of them all
    // (shared edges count twice). A mesh without face corners gives 0 and two infinities: no
    // refinement.
    static void caclModifParams(const korvilan::Mesh& mesh, double maxEdgeScale, double refineEdgeScale,
                                double& minEdge, double& maxEdge, double& refineEdge);

    // Keeps the vertices above cutZ (first, in their order), clips the crossing faces and
    // links the crossing points into loops (capOrientation true: clockwise seen from +z for
    // outward counter-clockwise faces). Open chains, and loops whose links two faces disagree
    // on, are dropped from `points`; their new vertices stay.
    static void initializeCutPoints(const std::vector<cv::Point3_<float>>& vertices,
                                    const std::vector<std::vector<size_t>>& faces,
                                    const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                                    std::vector<cv::Point3_<float>>& newVertices,
                                    std::vector<std::vector<size_t>>& newFaces,
                                    std::vector<std::vector<cv::Point_<double>>>* newUvMapping,
                                    std::vector<CutPoint>& points, bool capOrientation, float cutZ);

    // The point of crossing edge (kept, dropped): made with the vertex (x, y, z) on first use.
    static int getcutpointind(int kept, int dropped, std::map<IntPair, int>& map, std::vector<CutPoint>& points,
                              std::vector<cv::Point3_<float>>& newVertices, float x, float y, float z);

    // Appends each outline as a loop at height z (keepOrientation false reverses it) and its
    // vertex indices to `pedestalContours`.
    static void addPedestalShape(const std::vector<std::vector<cv::Point3_<float>>>& shapes,
                                 std::vector<std::vector<size_t>>& pedestalContours, std::vector<CutPoint>& points,
                                 std::vector<cv::Point3_<float>>& newVertices, float z, bool keepOrientation);

    // Unlinks every point closer than 1e-8 in x and y to its successor (it becomes a loop of
    // itself at y = 1e10, which makes the fill fail), logging "point removed!".
    static void removeExactSamePoints(std::vector<CutPoint>& points);
};

}  // namespace Meshing
