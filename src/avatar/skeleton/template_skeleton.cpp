/*
 * Reaches a template's glTF document and buffer through the shared resource manager and parses
 * them into a TemplateSkeleton. hasTemplateSkeleton lets a caller ask first, since
 * readTemplateSkeleton treats a missing document as a failed check.
 */
#include "avatar/skeleton/template_skeleton.h"

#include <istream>
#include <map>
#include <memory>

#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "io/gltf/gltf_reader.h"

namespace korvilan {
std::unique_ptr<Resource> readTemplateResource(const std::string& name) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    CHECK(resource && resource->good()) << "the template resource " << name << " cannot be read";
    return resource;
}

bool hasTemplateSkeleton(const std::string& templateFolder) {
    const std::unique_ptr<Resource> resource =
        ResourceManager::getInstance()->getResource(pathJoin(templateFolder, resourceNames::templateGltf));
    // Tests the same condition as readTemplateResource, but answers false where that one fails.
    return resource && resource->good();
}

TemplateSkeleton readTemplateSkeleton(const std::string& templateFolder) {
    const std::unique_ptr<Resource> document = readTemplateResource(pathJoin(templateFolder, resourceNames::templateGltf));
    const std::unique_ptr<Resource> buffer =
        readTemplateResource(pathJoin(templateFolder, resourceNames::templateGltfBuffer));
    // The map holds bare pointers into the two resources, which therefore have to outlive the
    // reader. The document's key is also the name handed to the reader.
    std::map<std::string, std::istream*> streams = {{resourceNames::templateGltf, &document->getStream()},
                                                    {resourceNames::templateGltfBuffer, &buffer->getStream()}};
    GltfReader reader(resourceNames::templateGltf, streams);
    TemplateSkeleton skeleton;
    // The null outputs are parts of the document that the skeleton does not need.
    reader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, &skeleton.bones, nullptr, &skeleton.nodes,
                   &skeleton.animations);
    return skeleton;
}

}  // namespace korvilan
