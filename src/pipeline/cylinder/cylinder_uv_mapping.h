// Cylindrical texture coordinates of a mesh placed from a cylinder-with-hat geometry image:
// each corner's 3-D position is turned back into its pixel of the network's texture, inside
// the padded texture that fillTexture builds.
#pragma once

#include "core/mesh/mesh.h"

// The placement of the geometry image and the padding of its texture; filled by
// reconstructMesh from CylinderPipelineParameters.
struct FillUvMappingParameters {
    int cylinderColumns = 256;
    int hatRows = 50;
    int cylinderRows = 206;
    double textureScale = 2.0;  // texture width over geometry width
    int padColumns = 96;        // width of each horizontal wrap strip
    int padRows = 64;           // height of each vertical pad band
    int textureWidth = 512;     // of the unpadded texture
    int textureHeight = 512;    // not used by the mapping
    float padFraction = 0.1875f;
    float cylinderTopY = -0.1f;
    float cylinderBottomY = 0.25f;
    float centerX = 0.0f;
    float hatCenterY = -0.1f;
    float centerZ = 0.05f;
};

// Replaces the mesh's per-face-corner texture coordinates (pixels of the padded texture) by
// the cylindrical mapping of its vertices; faces across the seam of the turn address the
// right wrap strip. Reads only vertices and faces. A vertex at the hat centre maps straight
// above it (row padRows - 1); every coordinate is finite for finite vertices.
void fillUvMapping(korvilan::Mesh& mesh, const FillUvMappingParameters& parameters);
