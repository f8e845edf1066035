/*
 * Delivers the finished avatar, its generated haircut, the haircut list and the model description
 * as files, as an in-memory result, or both, as writeFiles and fillResult select. Files are saved
 * before the matching mesh is moved into the result, because the move takes away the buffers the
 * writers read. The haircut list comes after the generated haircut, whose name and path are first
 * appended to the lists in the shared finish state.
 */
#include "pipeline/head_pipeline/avatar_output_folder.h"

#include "avatar/haircuts/haircut_resources.h"
#include "avatar/skeleton/avatar_skeleton.h"
#include "core/params/mesh_format.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "pipeline/head_pipeline/model_description.h"

#include <string>
#include <utility>

namespace korvilan {

// FBX passes through unchanged instead of falling back to PLY, so a run that writes files relies
// on checkAvatarMeshFormat having refused it earlier.
MeshFormat writtenAvatarMeshFormat(MeshFormat format) {
    return format == MESH_FORMAT_OBJ || format == MESH_FORMAT_FBX ? format : MESH_FORMAT_PLY;
}

void checkAvatarMeshFormat(const HeadPipelineParameters& parameters) {
    CHECK(parameters.outputMode == 2 || parameters.outputMeshFormat != MESH_FORMAT_FBX)
        << "\"output_mesh_format\" \"fbx\" cannot be written; ask for \"ply\" or \"obj\"";
}

namespace {

// The swaps hand over the buffers without copying and leave the mesh with whatever the model held
// before, so the mesh is no longer the avatar or haircut afterwards. normalizeMapping comes last
// because it needs the texture the model has just received.
void moveInto(PlenmorModel& model, Mesh& mesh) {
    model.vertices.swap(mesh.vertices);
    model.faces.swap(mesh.faces);
    model.uvMapping.swap(mesh.parametrization.uvMapping);
    std::swap(model.texture, mesh.parametrization.texture);
    mesh.parametrization.texture.release();
    normalizeMapping(model.uvMapping, model.texture);
}

}  // namespace

void writeAvatarOutputs(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    const MeshFormat format = writtenAvatarMeshFormat(run.parameters.outputMeshFormat);
    if (run.generatedHaircutRequested) {
        if (run.writeFiles) {
            const std::string base = std::string(resourceNames::generated) + ".";
            // Stays relative to the output folder, for example "haircuts/generated.ply", because
            // the list stores this string; only the save call joins it to the folder.
            const std::string meshPath = pathJoin(resourceNames::haircutsFolder, base + meshFormatToString(format));
            const std::string texturePath = pathJoin(resourceNames::haircutsFolder, base + "png");
            state.haircutNames.push_back(resourceNames::generatedHaircutId);
            state.haircutFiles.push_back(meshPath);
            const std::string folder = pathJoin(run.outputFolder, resourceNames::haircutsFolder);
            if (!doesDirectoryExist(folder)) makeDirectory(folder);
            CHECK(doesDirectoryExist(folder));
            run.haircutMesh.save(pathJoin(run.outputFolder, meshPath), pathJoin(run.outputFolder, texturePath), true,
                                 false);
        }
        if (run.fillResult) moveInto(run.result->haircuts[resourceNames::generatedHaircutId], run.haircutMesh);
    }
    // With no haircut gathered, a list already in the folder is left as it is.
    if (run.writeFiles && !state.haircutNames.empty()) {
        saveHaircutsList(state.haircutNames, state.haircutFiles, run.outputFolder);
    }
    if (run.writeFiles) {
        run.mesh.save(pathJoin(run.outputFolder, getAvatarMeshFilename(format)),
                      pathJoin(run.outputFolder, resourceNames::modelJpg), true, false);
        // The glTF conversion reads the skin beside the mesh; a template without skeleton writes none.
        writeAvatarSkeleton(run.templateFolder, run.mesh.vertices, pathJoin(run.outputFolder, resourceNames::templateSkeleton));
    }
    if (run.fillResult) moveInto(run.result->avatar, run.mesh);
}

void writeModelDescription(HeadPipelineRun& run) {
    Json::Value description = describeModel(run);
    if (run.writeFiles) {
        writeJsonFile(pathJoin(run.outputFolder, resourceNames::modelJson), description,
                      "Cannot open the file for writing: ");
    }
    if (run.fillResult) run.result->modelInfo = std::move(description);
}

}  // namespace korvilan
