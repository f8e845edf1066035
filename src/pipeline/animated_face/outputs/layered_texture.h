// The layered texture file ("texture_layers.psd") written by an external image tool. The tool
// is optional: a missing or failing tool leaves no file and the run goes on. It is started
// directly with an argument vector, never through a shell, and every path it gets is absolute
// with a format prefix ("png:", "psd:"), so it cannot read a path as an option, a pipe or a
// coder.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

namespace korvilan {

// Named layer images, bottom of the tool's input first.
using TextureLayers = std::vector<std::pair<std::string, cv::Mat>>;

// The tool's arguments after its name: per layer "(" "-label" name "png:<path>" ")", then
// "(" "-clone" "1,0" "-background" "white" "-flatten" "-alpha" "off" ")", "-reverse",
// "psd:<outputPath>". Every path must be absolute (checked).
std::vector<std::string> layeredTextureToolArguments(const std::vector<std::string>& layerNames,
                                                     const std::vector<std::string>& layerPaths,
                                                     const std::string& outputPath);

// Writes each layer to outputFolder/"texture_layers"/<name>.png, runs `tool` (a bare name is
// looked up on the search path; empty: no tool) to make outputFolder/"texture_layers.psd",
// then removes the layer files it wrote and the folder when it is empty. Layer names must be
// plain file names (checked). A missing, failing or unstartable tool logs a WARNING and
// gives false; true when the tool exited with status 0 and the file exists. Fails a check
// when the folder cannot be made ("doesDirectoryExist(temporaryLayersFolder) ").
bool writeLayeredTexture(const TextureLayers& layers, const std::string& outputFolder, const std::string& tool);

}  // namespace korvilan
