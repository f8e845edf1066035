// The demo folder's blendshape set "brolt/mobile_51": the 51 shapes of the blendshape fixtures
// on the head template, pinned along its neck ring.
#pragma once

#include "blendshape_fixtures/blendshape_fixtures.h"
#include "demo_resources/demo_folder.h"

#include <string>
#include <vector>

namespace demo_resources {

inline constexpr char kDemoBlendshapeSet[] = "brolt/mobile_51";

// The head template as the set's template: its triangles, and the vertices of its lowest ring
// (the neck, largest y) as pins.
blendshape_fixtures::TemplateMesh blendshapeTemplate(const HeadTemplate& head);

// Stores the set under "blendshapes/brolt/mobile_51/" and returns its name, for the listings.
std::vector<std::string> writeDemoBlendshapeSets(ResourceFolderWriter& out, const HeadTemplate& head);

}  // namespace demo_resources
