#include "pipeline/head_pipeline/haircut_and_blendshape_stage.h"

#include "avatar/blendshapes/blendshape_creation.h"
#include "avatar/haircuts/haircut_realignment.h"
#include "avatar/haircuts/haircut_transfer.h"
#include "core/geometry/pose_conversions.h"
#include "core/params/resource_names.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation_data/transform_field.h"
#include "foundation/cancel.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/safe_path.h"
#include "io/binary_ply.h"
#include "io/blendshape_files.h"
#include "pipeline/head_pipeline/avatar_output_folder.h"
#include "pipeline/head_pipeline/model_description.h"

#include <memory>
#include <vector>

namespace korvilan {

std::string runWriteFolder(const HeadPipelineRun& run) { return run.writeFiles ? run.outputFolder : std::string(); }

namespace {

std::vector<cv::Point3_<float>> readPlyVertices(const std::string& name) {
    const std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    CHECK(resource->good()) << "cannot read the resource " << name;
    std::vector<cv::Point3_<float>> vertices;
    morvane::loadModelFromBinPLY(resource->getStream(), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr);
    return vertices;
}

void resizeWithZeros(std::vector<cv::Point3_<float>>& points, size_t count) {
    points.resize(count, cv::Point3_<float>(0.f, 0.f, 0.f));
}

}  // namespace

std::future<void> prefactoriseHeadFieldStage(const HeadPipelineRun& run, const HeadPipelineFinishState& state) {
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    const bool haircuts = !run.otherHaircutNames.empty() && !ip.haircutTemplateFromFile;
    if (!ip.fitHeadTemplate || (!haircuts && run.parameters.blendshapes.empty())) return {};
    // Copies: the texturing moves the fitted template into run.mesh meanwhile. The field's
    // matrix does not depend on where the vertices go, so the template's own positions stand in.
    return std::async(std::launch::async, [vertices = state.initialTemplateVertices,
                                           faces = state.alignedTemplateMesh.faces] {
        try {
            cv::Mat field;
            extractHeadTransform(vertices, faces, vertices, field);
        } catch (const std::exception& e) {
            LOG(INFO) << "The transform field is not factorised ahead: " << e.what();
        }
    });
}

void transformHaircutsStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    if (run.otherHaircutNames.empty()) return;
    LOG(INFO) << "Transforming haircuts...";
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    const Mesh& target = ip.fitHeadTemplate ? run.mesh : state.alignedTemplateMesh;
    double scale = 1.0;
    PoseRT pose;
    std::vector<cv::Point3_<float>> specialTemplateVerticesForHaircuts;
    const std::vector<cv::Point3_<float>>* source = &state.initialTemplateVertices;
    if (ip.haircutTemplateFromFile) {
        specialTemplateVerticesForHaircuts = readPlyVertices(pathJoin(run.templateFolder, resourceNames::templateHaircuts));
        CHECK(specialTemplateVerticesForHaircuts.size() == state.initialTemplateVertices.size());
        computePoseAndScale(specialTemplateVerticesForHaircuts, state.initialTemplateVertices, scale, pose);
        applyTransform(specialTemplateVerticesForHaircuts, static_cast<float>(scale), pose);
        source = &specialTemplateVerticesForHaircuts;
    }
    transformHairsFast(*source, target.vertices, target.faces, run.otherHaircutNames, runWriteFolder(run),
                       state.haircutFiles, false, run.parameters.saveHaircutMeshes, run.writeFiles, run.fillResult,
                       writtenAvatarMeshFormat(run.parameters.outputMeshFormat), -1, &scale, &pose,
                       run.fillResult ? &run.result->haircuts : nullptr);
    state.haircutNames = run.otherHaircutNames;
    LOG(INFO) << "done.";
}

void blendshapeStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    if (run.parameters.blendshapes.empty()) return;
    LOG(INFO) << "Creating blendshapes...";
    const bool head = run.internalParameters.fitHeadTemplate;
    state.blendshapeIndex = Json::Value(Json::objectValue);
    for (const std::string& setName : run.parameters.blendshapes) {
        // Relative to the resource root and to the output folder alike; never outside either.
        const std::string setFolder = safePathJoin(resourceNames::blendshapesFolder, setName);
        const std::vector<cv::Point3_<float>> neutral = readPlyVertices(pathJoin(setFolder, "vertices.ply"));
        const size_t blendshapesVerticesCount = neutral.size();
        CHECK(run.mesh.vertices.size() >= blendshapesVerticesCount);
        const Mesh& reference = head ? run.mesh : state.alignedTemplateMesh;
        std::vector<cv::Point3_<float>> fitted = reference.vertices;
        resizeWithZeros(fitted, blendshapesVerticesCount);
        try {
            std::vector<std::string> names;
            std::vector<std::vector<cv::Point3_<float>>> lists;
            if (head) {
                createBlendshapes(fitted, neutral, setFolder, names, lists);
                for (auto& list : lists) resizeWithZeros(list, run.mesh.vertices.size());
            } else {
                std::vector<std::vector<size_t>> faces;
                for (const std::vector<size_t>& face : state.alignedTemplateMesh.faces) {
                    bool inside = true;
                    for (size_t v : face) inside = inside && v < blendshapesVerticesCount;
                    if (inside) faces.push_back(face);
                }
                createBlendshapes(run.mesh.vertices, run.mesh.faces, neutral, fitted, faces, setFolder, names, lists);
            }
            if (run.writeFiles) {
                saveBinBlendshapes(pathJoin(run.outputFolder, setFolder), names, lists, 0.0001f);
                state.blendshapeIndex[setName] = setFolder;
            }
            if (run.fillResult) {
                auto& set = run.result->avatar.blendshapeSets[setName];
                for (size_t i = 0; i < names.size() && i < lists.size(); ++i) set[names[i]] = std::move(lists[i]);
            }
        } catch (const CancelException&) {
            throw;
        } catch (const std::exception& e) {
            LOG(ERROR) << "Can't create blendshapes set from folder: " << setFolder << " (" << e.what() << ")";
            if (run.fillResult) run.result->avatar.blendshapeSets.erase(setName);
            state.blendshapeIndex.removeMember(setName);
        }
    }
    if (run.writeFiles && !state.blendshapeIndex.empty()) {
        writeJsonFile(pathJoin(run.outputFolder, resourceNames::blendshapesList), state.blendshapeIndex,
                      "cannot open the file ");
    }
    LOG(INFO) << "done.";
}

void generatedHaircutStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    if (!run.generatedHaircutRequested) return;
    run.haircutTask.join();
    run.predictedHairTexture.release();
    run.predictedHairMask.release();
    run.predictedFullGeometry.release();
    run.predictedBaldGeometry.release();
    Mesh& haircut = run.haircutMesh;
    if (haircut.faces.empty()) {
        // Every face was transparent: nothing to write, list or hand out.
        LOG(WARNING) << "The generated haircut is empty; it is not written.";
        run.generatedHaircutRequested = false;
        return;
    }
    const bool head = run.internalParameters.fitHeadTemplate;
    if (head) {
        transferTransform2(state.fittedVertices, run.mesh.faces, run.mesh.vertices, haircut.vertices, haircut.faces, true,
                           1e-5f, 0.01f, 0.f, 0.0001f, 0.f, 0.f, false);
    } else {
        project3dPoints(haircut.vertices, state.viewingPose, haircut.vertices);
    }
    realignHaircut(run.mesh.vertices, run.mesh.faces, haircut.vertices, haircut.faces, head ? 0.001f : 0.0005f, 0.01f);
}

}  // namespace korvilan
