// Tools outside the head pipeline that restyle meshes and cut parts out of them: a pull
// towards a template's shape, selections carried through a template in vertex
// correspondence, boxes, and the region a template leaves uncovered.
#pragma once

#include "core/mesh/mesh.h"
#include "fitting/closest_point/closest_point_finder.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

// Moves `vertices` (same count and topology as `templateVertices`) so that vertices of weight
// 0 take on the template's local shape (squared uniform Laplacian over the template's
// neighbourhoods with `weldDistance`, plus edge springs edgeWeight / max(length,
// minEdgeLength)^2 at zero-weight vertices), while a positive weight holds its vertex towards
// its old position. A part of the neighbourhood graph without a positive weight has no
// determined offset: it stays where it is (WARNING). Lists of other lengths, corners past the
// vertices and a failed solve fail checks; `vertices` is then unchanged.
PLENMOR_EXPORT void transferStylization(std::vector<cv::Point3_<float>>& vertices,
                                        const std::vector<cv::Point3_<float>>& templateVertices,
                                        const std::vector<float>& verticesWeights,
                                        const std::vector<std::vector<size_t>>& faces, float weldDistance,
                                        float edgeWeight, float minEdgeLength);

// Reads three binary PLY files (not encrypted): the selection's points, a template, and the
// mesh (vertices, faces, texture coordinates and name, weights). A mesh vertex is selected when
// its template counterpart (same index when the counts agree, else the first template vertex
// with equal coordinates) equals a selection point, or when it has no counterpart. Writes the
// faces whose corners are all selected (and empty faces), their vertices, texture and weights
// to `outputPath` as binary PLY in meters. Unreadable inputs count as empty lists.
PLENMOR_EXPORT void transferSelectionApp(const std::string& selectionPath, const std::string& templatePath,
                                         const std::string& meshPath, const std::string& outputPath);

// The sub-mesh whose vertices lie in [minCorner, maxCorner] (bounds included; a NaN
// coordinate is outside): inside vertices in order, faces with all corners inside renumbered
// (empty faces kept), with their texture coordinates when `uvMapping` is given (one entry per
// face; `selectedUvMapping` then required). Corners past the vertices fail a check.
PLENMOR_EXPORT void selectFacesInBoundingBox(const std::vector<cv::Point3_<float>>& vertices,
                                             const std::vector<std::vector<size_t>>& faces,
                                             const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                                             std::vector<cv::Point3_<float>>& selectedVertices,
                                             std::vector<std::vector<size_t>>& selectedFaces,
                                             std::vector<std::vector<cv::Point_<double>>>* selectedUvMapping,
                                             const cv::Point3_<float>& minCorner, const cv::Point3_<float>& maxCorner);

// Removes from `mesh` the region flooded from the vertices of corners whose texture row
// exceeds 0.6 x the texture's rows, across mesh edges, stopped by vertices within 0.01 of the
// template `finder` searches; then drops unreferenced vertices and refines the new borders
// (refineBorders, 0.02). Changes vertices, faces and texture coordinates only. Texture
// coordinates that are not one per corner, or corners past the vertices, fail checks first.
PLENMOR_EXPORT void cutMeshByTemplate(const ClosestPointFinder& finder, korvilan::Mesh& mesh);
