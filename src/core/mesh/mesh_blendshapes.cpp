// Loading a mesh's blendshapes from a folder of offset files.
#include "core/mesh/blendshape_file_services.h"
#include "core/mesh/mesh.h"
#include "foundation/check.h"

namespace korvilan {

void Mesh::loadBlendshapes(std::string directory, std::vector<std::string>* blendshapeNamesPtr) {
    const size_t numVertices = vertices.size();
    std::vector<std::vector<cv::Point3_<float>>> deltaVertices;
    std::vector<std::string> localNames;
    if (blendshapeNamesPtr && !blendshapeNamesPtr->empty()) {
        const bool binLoadedSuccesfully = loadBinBlendshapes(directory, numVertices, *blendshapeNamesPtr, deltaVertices);
        CHECK(binLoadedSuccesfully) << "could not load binary blendshapes!";
    } else {
        if (!blendshapeNamesPtr) blendshapeNamesPtr = &localNames;
        loadBin2BlendshapesInFolder(directory, numVertices, *blendshapeNamesPtr, deltaVertices);
    }
    blendshapes.clear();
    CHECK(numVertices > 0);
    CHECK_EQ(deltaVertices.size(), blendshapeNamesPtr->size());
    for (size_t blendshapeIndex = 0; blendshapeIndex < blendshapeNamesPtr->size(); ++blendshapeIndex) {
        CHECK(deltaVertices[blendshapeIndex].size() == numVertices);
        std::vector<cv::Point3_<float>>& positions = blendshapes[(*blendshapeNamesPtr)[blendshapeIndex]];
        positions.reserve(positions.size() + numVertices);
        for (size_t j = 0; j < numVertices; ++j) {
            const cv::Point3_<float>& d = deltaVertices[blendshapeIndex][j];
            positions.emplace_back(vertices[j].x + d.x, vertices[j].y + d.y, vertices[j].z + d.z);
        }
    }
    CHECK(blendshapes.size() == blendshapeNamesPtr->size());
}

}  // namespace korvilan
