// The skeleton of a head template: the node hierarchy, skin joints and animations of its
// glTF document in the resource store.
#pragma once

#include "foundation/resources/resource.h"

#include <memory>
#include <string>
#include <vector>

#include "io/gltf/gltf_records.h"

namespace korvilan {

struct TemplateSkeleton {
    BonesData bones;  // the skin's joints, their bones and the template's own links
    std::vector<Node> nodes;
    std::vector<Animation> animations;
};

// The resource `name` of the process-wide store; one that cannot be read fails a check naming it.
std::unique_ptr<Resource> readTemplateResource(const std::string& name);

// True when the template folder (a logical resource path such as "templates/head/mobile")
// holds "template.gltf".
bool hasTemplateSkeleton(const std::string& templateFolder);

// Reads "template.gltf" and its "buffer.bin" from the template folder through the process-wide
// resource store. A resource that cannot be read fails a check naming it; the document's
// own failures are the glTF reader's.
TemplateSkeleton readTemplateSkeleton(const std::string& templateFolder);

}  // namespace korvilan
