// The layered file through the image tool: the layers are written as PNG files, the tool
// stacks them with their labels and a merged image flattened on white, and the layer files
// go again.
#include "pipeline/animated_face/outputs/layered_texture.h"

#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"
#include "foundation/safe_path.h"


#include <cerrno>
#include <cstdio>
#include <cstring>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvilan {
namespace {

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> buffer(4096);
    CHECK(getcwd(buffer.data(), buffer.size()) != nullptr) << "the working folder is unknown: " << std::strerror(errno);
    return pathJoin(buffer.data(), path);
}

// The tool reads "name[...]" as a frame selection and "%d" as a frame number even after a
// format prefix, so a path with those characters cannot be handed over as it is.
bool isLiteralForTool(const std::string& path) {
    return path.find_first_of("[]%") == std::string::npos;
}

// The status of a tool whose exit the system took away: a host that ignores SIGCHLD has its
// children reaped for it, so waitpid has nothing to report.
constexpr int kStatusUnknown = -2;

// Exit status of `tool` run with `arguments`; -1 when it could not be started or was ended
// by a signal, kStatusUnknown when it ran but its status is gone.
int runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(tool);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = tool.find('/') == std::string::npos
                       ? posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ)
                       : posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        LOG(WARNING) << "the image tool \"" << tool << "\" could not be started: " << std::strerror(rc);
        return -1;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0 && errno == ECHILD) return kStatusUnknown;
    if (waited != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

std::vector<std::string> layeredTextureToolArguments(const std::vector<std::string>& layerNames,
                                                     const std::vector<std::string>& layerPaths,
                                                     const std::string& outputPath) {
    CHECK(layerNames.size() == layerPaths.size());
    std::vector<std::string> args;
    for (size_t i = 0; i < layerNames.size(); ++i) {
        CHECK(!layerPaths[i].empty() && layerPaths[i][0] == '/') << "the layer path " << layerPaths[i]
                                                                 << " is not absolute";
        args.insert(args.end(), {"(", "-label", layerNames[i], "png:" + layerPaths[i], ")"});
    }
    CHECK(!outputPath.empty() && outputPath[0] == '/') << "the layered file's path " << outputPath
                                                       << " is not absolute";
    args.insert(args.end(), {"(", "-clone", "1,0", "-background", "white", "-flatten", "-alpha", "off", ")",
                             "-reverse", "psd:" + outputPath});
    return args;
}

bool writeLayeredTexture(const TextureLayers& layers, const std::string& outputFolder, const std::string& tool) {
    if (tool.empty()) {
        LOG(WARNING) << "no image tool is set: no " << resourceNames::textureLayersPsd;
        return false;
    }
    const std::string folder = absolutePath(outputFolder);
    const std::string temporaryLayersFolder = pathJoin(folder, resourceNames::textureLayersFolder);
    const std::string outputPath = pathJoin(folder, resourceNames::textureLayersPsd);
    std::vector<std::string> names, paths;
    for (const auto& layer : layers) {
        CHECK(!layer.first.empty() && layer.first.find_first_of("/\\") == std::string::npos && layer.first != "." &&
              layer.first != "..")
            << "the layer name \"" << layer.first << "\" is not a plain file name";
        names.push_back(layer.first);
        paths.push_back(pathJoin(temporaryLayersFolder, layer.first + ".png"));
    }
    if (!isLiteralForTool(temporaryLayersFolder)) {
        LOG(WARNING) << "the image tool cannot be given the folder " << folder << ": no "
                     << resourceNames::textureLayersPsd;
        return false;
    }
    // The folder's own check below names what is missing, whatever step of the creation failed.
    try {
        makeDirectoryWithParents(temporaryLayersFolder);
    } catch (const CheckFailure&) {
    }
    CHECK(doesDirectoryExist(temporaryLayersFolder));

    // A file of an earlier run must not pass for this one's.
    std::remove(outputPath.c_str());
    std::vector<std::string> written;
    bool layersWritten = true;
    for (size_t i = 0; i < layers.size() && layersWritten; ++i) {
        // An image the encoder cannot take (an empty one) fails too: the files so far still go.
        layersWritten = writeImageFile(paths[i], layers[i].second);
        if (layersWritten) written.push_back(paths[i]);
    }
    int status = -1;
    if (layersWritten) {
        status = runTool(tool, layeredTextureToolArguments(names, paths, outputPath));
    } else {
        LOG(WARNING) << "a texture layer could not be written into " << temporaryLayersFolder;
    }
    for (const std::string& path : written) std::remove(path.c_str());
    rmdir(temporaryLayersFolder.c_str());  // only when empty: anything else there is not ours

    const bool made = (status == 0 || status == kStatusUnknown) && isRegularFile(outputPath);
    if (!made) {
        if (layersWritten)
            LOG(WARNING) << "the image tool \"" << tool << "\" did not make " << outputPath << " (status " << status
                         << ")";
        std::remove(outputPath.c_str());
    }
    return made;
}

}  // namespace korvilan
