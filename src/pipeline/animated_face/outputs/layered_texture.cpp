#include "pipeline/animated_face/outputs/layered_texture.h"

#include "foundation/check.h"

namespace korvilan {

std::vector<std::string> layeredTextureToolArguments(const std::vector<std::string>&, const std::vector<std::string>&,
                                                     const std::string&) {
    LOG(FATAL) << "not built";
    return {};
}
bool writeLayeredTexture(const TextureLayers&, const std::string&, const std::string&) {
    LOG(FATAL) << "not built";
    return false;
}

}  // namespace korvilan
