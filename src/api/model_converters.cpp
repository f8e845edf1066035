// The model converters: plain C++ functions for the host, without a status, that report a
// failure through the log and the last-error text instead of letting it reach the host.
#include "plenmor_2/model_converters.h"

#include "api/model_arguments.h"
#include "avatar/gltf/avatar_gltf_conversion.h"
#include "core/mesh/model_file_services.h"
#include "foundation/shared_lib_utils.h"

#include <stdexcept>
#include <string>
#include <vector>

using plenmor::coordinatesOrNull;
using plenmor::requiredText;
using plenmor::requireWritableModelPath;

void convertAvatarToGltf(const char* avatarDir) {
    PlenmorErrorGuard("convertAvatarToGltf", [&] {
        const std::string folder = requiredText(avatarDir, "avatarDir");
        return korvilan::convertAvatarToGLTF(folder, folder);
    });
}

void convertAvatarToOBJ(const char* sourceModel, const char* objPath) {
    PlenmorErrorGuard("convertAvatarToOBJ", [&] {
        const std::string source = requiredText(sourceModel, "sourceModel");
        const std::string target = requiredText(objPath, "objPath");
        requireWritableModelPath(target);
        std::vector<cv::Point3_<float>> vertices;
        std::vector<std::vector<size_t>> faces;
        std::vector<std::vector<cv::Point_<double>>> uvMapping;
        std::string textureName;
        morvane::loadModel(source, &vertices, nullptr, &faces, &uvMapping, nullptr, &textureName, nullptr);
        // An unreadable source would otherwise become an empty model over an existing file.
        if (vertices.empty()) throw std::runtime_error("no model read from " + source + ": " + target + " not written");
        morvane::saveModel(target, &vertices, nullptr, &faces, coordinatesOrNull(uvMapping), textureName, nullptr,
                           nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
        return 0;
    });
}
