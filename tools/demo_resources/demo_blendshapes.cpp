#include "demo_resources/demo_blendshapes.h"

#include "core/params/resource_names.h"

#include <algorithm>

namespace demo_resources {

blendshape_fixtures::TemplateMesh blendshapeTemplate(const HeadTemplate& head) {
    blendshape_fixtures::TemplateMesh mesh;
    mesh.vertices = head.vertices;
    mesh.faces = head.faces;
    float neckY = -1e30f;
    for (const cv::Point3_<float>& v : head.vertices) neckY = std::max(neckY, v.y);
    // The neck ring lies on one plane; a millimetre keeps the ring above it out.
    for (size_t i = 0; i < head.vertices.size(); ++i) {
        if (head.vertices[i].y > neckY - 0.001f) mesh.pins.push_back(int(i));
    }
    return mesh;
}

std::vector<std::string> writeDemoBlendshapeSets(ResourceFolderWriter& out, const HeadTemplate& head) {
    const std::string folder = std::string(resourceNames::blendshapesFolder) + "/" + kDemoBlendshapeSet + "/";
    blendshape_fixtures::writeBlendshapeSet(
        blendshapeTemplate(head), [&](const std::string& entry, const std::string& bytes) { out.put(folder + entry, bytes); });
    return {kDemoBlendshapeSet};
}

}  // namespace demo_resources
