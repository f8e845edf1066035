// Loading a mesh's blendshapes from a folder of offset files.
#include "core/mesh/blendshape_file_services.h"
#include "core/mesh/mesh.h"
#include "foundation/check.h"

namespace korvilan {

// Turns per-vertex offsets read from disk into absolute positions, one array per name, and
// replaces the mesh's blendshapes only after every check has passed. A non-empty name list selects
// what is loaded; otherwise the folder loader is handed the empty list along with the offsets, and
// names and offsets are then matched by index. The current vertices are the base, so the geometry
// must be in place before the call.
void Mesh::loadBlendshapes(std::string directory, std::vector<std::string>* blendshapeNamesPtr) {
    const size_t numVertices = vertices.size();
    CHECK(numVertices > 0);
    std::vector<std::vector<cv::Point3_<float>>> deltaVertices;
    std::vector<std::string> localNames;
    if (blendshapeNamesPtr && !blendshapeNamesPtr->empty()) {
        const bool binLoadedSuccesfully = loadBinBlendshapes(directory, numVertices, *blendshapeNamesPtr, deltaVertices);
        CHECK(binLoadedSuccesfully) << "could not load binary blendshapes!";
    } else {
        // With a null argument the names go to a local list, so the code below reads them through
        // one pointer either way.
        if (!blendshapeNamesPtr) blendshapeNamesPtr = &localNames;
        loadBin2BlendshapesInFolder(directory, numVertices, *blendshapeNamesPtr, deltaVertices);
    }
    CHECK_EQ(deltaVertices.size(), blendshapeNamesPtr->size());
    // Built aside and swapped in, so that a failed check leaves the old blendshapes whole.
    std::map<std::string, std::vector<cv::Point3_<float>>> loaded;
    for (size_t blendshapeIndex = 0; blendshapeIndex < blendshapeNamesPtr->size(); ++blendshapeIndex) {
        const std::string& name = (*blendshapeNamesPtr)[blendshapeIndex];
        CHECK(deltaVertices[blendshapeIndex].size() == numVertices);
        // operator[] below returns an existing entry, so a repeated name would append to it and
        // leave 2 * numVertices positions.
        CHECK(loaded.count(name) == 0) << "blendshape " << name << " listed twice";
        std::vector<cv::Point3_<float>>& positions = loaded[name];
        positions.reserve(numVertices);
        for (size_t j = 0; j < numVertices; ++j) {
            const cv::Point3_<float>& d = deltaVertices[blendshapeIndex][j];
            positions.emplace_back(vertices[j].x + d.x, vertices[j].y + d.y, vertices[j].z + d.z);
        }
    }
    CHECK(loaded.size() == blendshapeNamesPtr->size());
    blendshapes.swap(loaded);
}

}  // namespace korvilan
