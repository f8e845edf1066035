#include "pipeline/head_pipeline/first_half_output.h"

#include "avatar/haircuts/haircut_resources.h"
#include "core/params/mesh_format.h"
#include "core/params/pipeline_subtypes.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "texturing/colours/colour_estimation.h"

#include <json/json.h>

#include <fstream>
#include <utility>

namespace korvilan {

namespace {

void moveIntoModel(Mesh& mesh, PlenmorModel& model) {
    model.vertices = std::move(mesh.vertices);
    model.faces = std::move(mesh.faces);
    model.uvMapping = std::move(mesh.parametrization.uvMapping);
    model.texture = mesh.parametrization.texture;
    mesh.clear();
    mesh.parametrization.texture.release();
    if (!model.texture.empty()) normalizeMapping(model.uvMapping, model.texture);
}

Json::Value modelDescription(const HeadPipelineRun& run) {
    const HeadPipelineParameters& p = run.parameters;
    Json::Value info(Json::objectValue);
    info["pipeline"] = "head_2.0";
    info["pipeline_subtype"] = headPipelineSubtype2string(p.pipelineSubtype);
    if (p.modelInfoHairColor) saveColor8UC3(info["hair_color"], run.hairColor);
    if (p.modelInfoEyeIrisColor) saveColor8UC3(info["eye_iris_color"], run.irisColor);
    if (p.modelInfoEyeScleraColor) saveColor8UC3(info["eye_sclera_color"], run.scleraColor);
    if (p.modelInfoSkinColor) saveColor8UC3(info["skin_color"], run.skinColor);
    return info;
}

}  // namespace

int writeFirstHalfOutput(HeadPipelineRun& run) {
    run.haircutTask.join();
    const HeadPipelineParameters& p = run.parameters;
    const bool haircut = run.generatedHaircutRequested && !run.haircutMesh.vertices.empty();
    if (run.writeFiles) {
        if (haircut) {
            const std::string meshPath =
                pathJoin(resourceNames::haircutsFolder, std::string("generated.") + meshFormatToString(p.outputMeshFormat));
            const std::string texturePath = pathJoin(resourceNames::haircutsFolder, "generated.png");
            const std::string folder = pathJoin(run.outputFolder, resourceNames::haircutsFolder);
            if (!doesDirectoryExist(folder)) makeDirectoryWithParents(folder);
            CHECK(doesDirectoryExist(folder));
            run.haircutMesh.save(pathJoin(run.outputFolder, meshPath), pathJoin(run.outputFolder, texturePath), true,
                                 false);
            saveHaircutsList({resourceNames::generatedHaircutId}, {meshPath}, run.outputFolder);
        }
        run.mesh.save(pathJoin(run.outputFolder, getAvatarMeshFilename(p.outputMeshFormat)),
                      pathJoin(run.outputFolder, resourceNames::modelJpg), true, false);
    }
    if (run.fillResult) {
        if (haircut) moveIntoModel(run.haircutMesh, run.result->haircuts[resourceNames::generatedHaircutId]);
        moveIntoModel(run.mesh, run.result->avatar);
    }
    run.report(0.95f);

    Json::Value info = modelDescription(run);
    if (run.writeFiles) {
        const std::string path = pathJoin(run.outputFolder, resourceNames::modelJson);
        std::ofstream out(path, std::ios::trunc);
        if (out) {
            out << Json::StyledWriter().write(info);
        } else {
            LOG(ERROR) << "Cannot open the file for writing: " << path;
        }
    }
    if (run.fillResult) run.result->modelInfo = std::move(info);
    run.report(1.f);
    return 0;
}

}  // namespace korvilan
