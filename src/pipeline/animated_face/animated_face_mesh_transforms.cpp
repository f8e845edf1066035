#include "pipeline/animated_face/animated_face_mesh_transforms.h"

#include "avatar/blendshapes/blendshape_creation.h"
#include "avatar/haircuts/haircut_resources.h"
#include "avatar/haircuts/haircut_transfer.h"
#include "core/params/resource_names.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation_data/head_transfer.h"
#include "fitting/deformation_data/shape_decomposition.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/safe_path.h"
#include "io/blendshape_files.h"
#include "mesh/pair_face_table.h"
#include "pipeline/animated_face/animated_face_mesh_saving.h"
#include "pipeline/animated_face/component_shrinking.h"
#include "pipeline/animated_face/seam_rewelding.h"
#include "texturing/colours/colour_estimation.h"

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace korvilan {

namespace {

template <typename Body>
std::exception_ptr runCatching(Body&& body) {
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void checkExtraEdges(const std::vector<std::pair<size_t, size_t>>& edges, size_t vertexCount) {
    for (const auto& edge : edges) {
        CHECK(edge.first < vertexCount && edge.second < vertexCount && edge.first != edge.second)
            << "extra edge (" << edge.first << ", " << edge.second << ") does not join two of the " << vertexCount
            << " template vertices";
    }
}

void initialTransform(Mesh& mesh, const std::vector<MatchInfo>& matches,
                      const std::vector<cv::Point3_<float>>& templateNicpVertices,
                      const std::vector<std::vector<size_t>>& templateNicpFaces,
                      std::vector<cv::Point3_<float>>& transformedNicpVertices, const TexturingParams& params) {
    CHECK(templateNicpVertices.size() == transformedNicpVertices.size());
    checkMatchesInfo(matches, mesh.vertices.size(), templateNicpFaces.size());
    for (const MatchInfo& matchInfo : matches) {
        CHECK(templateNicpFaces[matchInfo.templateFaceIndex].size() == 3);
        for (size_t corner : templateNicpFaces[matchInfo.templateFaceIndex]) {
            CHECK_LT(corner, transformedNicpVertices.size()) << "an NICP face corner past its vertices";
        }
    }
    checkExtraEdges(params.additionalEdges, mesh.vertices.size());
    mesh_detail::checkFaceIndices(mesh.faces, mesh.vertices.size());
    CHECK_EQ(mesh.verticesWeights.size(), mesh.vertices.size()) << "the mesh needs one weight per vertex";
    refindAlongContoursForAvatar(templateNicpVertices, transformedNicpVertices);

    if (matches.empty()) {
        transferTransformHead(mesh.vertices, mesh.verticesWeights, mesh.faces, templateNicpVertices,
                              transformedNicpVertices, params.transferWeightA, params.transferWeightB,
                              params.transferWeightC, params.initialTransferSwitch, &params.additionalEdges);
        return;
    }
    std::vector<cv::Point3_<float>> sourcePoints(matches.size()), targetPoints(matches.size());
    for (size_t k = 0; k < matches.size(); ++k) {
        const MatchInfo& m = matches[k];
        const std::vector<size_t>& face = templateNicpFaces[m.templateFaceIndex];
        const cv::Point3_<float>& a = transformedNicpVertices[face[0]];
        const cv::Point3_<float>& b = transformedNicpVertices[face[1]];
        const cv::Point3_<float>& c = transformedNicpVertices[face[2]];
        targetPoints[k] = cv::Point3_<float>(a.x + m.baryU * (b.x - a.x) + m.baryV * (c.x - a.x),
                                             a.y + m.baryU * (b.y - a.y) + m.baryV * (c.y - a.y),
                                             a.z + m.baryU * (b.z - a.z) + m.baryV * (c.z - a.z));
        sourcePoints[k] = mesh.vertices[m.vertexIndex];
    }
    transferTransformHead(mesh.vertices, mesh.verticesWeights, mesh.faces, sourcePoints, targetPoints,
                          params.transferWeightA, params.transferWeightB, params.transferWeightC,
                          params.initialTransferSwitch, &params.additionalEdges);
}

void transformHaircuts(const Mesh& mesh, const std::vector<cv::Point3_<float>>& initialTemplateVertices,
                       std::vector<cv::Point3_<float>>* alignedWithHaircuts, const std::string& outputFolder,
                       const AnimatedFacePipelineParameters& parameters) {
    LOG(INFO) << "Transforming haircuts...";
    std::vector<std::string> outputNames;
    if (alignedWithHaircuts != nullptr) {
        CHECK_EQ(alignedWithHaircuts->size(), mesh.vertices.size())
            << "the haircut template needs one vertex per mesh vertex";
        double scale = 1.0;
        PoseRT pose;
        computePoseAndScale(*alignedWithHaircuts, mesh.vertices, scale, pose);
        applyTransform(*alignedWithHaircuts, static_cast<float>(scale), pose);
        transformHairsFast(*alignedWithHaircuts, mesh.vertices, mesh.faces, parameters.haircuts, outputFolder,
                           outputNames, parameters.needEncryption, parameters.saveHaircutMeshes, true, false,
                           parameters.outputMeshFormat, -1, &scale, &pose, nullptr);
    } else {
        transformHairsFast(initialTemplateVertices, mesh.vertices, mesh.faces, parameters.haircuts, outputFolder,
                           outputNames, parameters.needEncryption, parameters.saveHaircutMeshes, true, false,
                           parameters.outputMeshFormat, -1, nullptr, nullptr, nullptr);
    }
    saveHaircutsList(parameters.haircuts, outputNames, outputFolder);
    LOG(INFO) << "done.";
}

void createBlendshapeSets(const std::vector<cv::Point3_<float>>& neutral,
                          const std::vector<cv::Point3_<float>>& templateNeutral, const std::string& outputFolder,
                          const std::vector<std::string>& setNames) {
    LOG(INFO) << "Creating blendshapes...";
    Json::Value index(Json::objectValue);
    for (const std::string& name : setNames) {
        std::string folder = name;
        try {
            folder = safePathJoin(resourceNames::blendshapesFolder, name);  // stays inside the output folder
            std::vector<std::string> names;
            std::vector<std::vector<cv::Point3_<float>>> shapes;
            createBlendshapes(neutral, templateNeutral, folder, names, shapes);
            saveBinBlendshapes(pathJoin(outputFolder, folder), names, shapes, 0.0001f);
            index[name] = folder;
        } catch (const std::exception& e) {
            LOG(ERROR) << "Can't create blendshapes set from folder: " << folder << " (" << e.what() << ")";
        } catch (...) {
            LOG(ERROR) << "Can't create blendshapes set from folder: " << folder;
        }
    }
    if (!index.empty()) {
        const std::string path = pathJoin(outputFolder, resourceNames::blendshapesList);
        std::ofstream out(path);
        if (out.is_open()) {
            out << Json::StyledWriter().write(index);
        } else {
            LOG(ERROR) << "cannot open the file " << path;
        }
    }
    LOG(INFO) << "done.";
}

void finalTransform(Mesh& mesh, Mesh& lodMesh, const std::vector<cv::Point3_<float>>& initialTemplateVertices,
                    std::vector<cv::Point3_<float>>* alignedWithHaircuts, const std::string& outputFolder,
                    const AnimatedFacePipelineParameters& parameters, const TexturingParams& params) {
    if (!params.shrinkComponents.empty()) {
        shrinkMeshComponents(mesh.vertices, mesh.faces, params.shrinkComponents, params.componentShrinkFactor);
    }
    if (!parameters.shapeModifications.empty()) {
        LOG(INFO) << "Applying shape modifications...";
        applyShapeModifications(mesh.vertices, initialTemplateVertices, resourceNames::shapeModifications,
                                parameters.shapeModifications);
        LOG(INFO) << "done.";
    }
    if (!(params.meshScale == 1.0f)) {  // NaN counts as a scale
        for (cv::Point3_<float>& v : mesh.vertices) v *= params.meshScale;
    }
    if (parameters.allowModifyNeck) {
        mesh.projectToMeshlabSystem(DEVICE_ORIENTATION_LANDSCAPE_LEFT, nullptr, nullptr);
    } else {
        yaTransferTransform(mesh.vertices, mesh.faces, initialTemplateVertices, mesh.verticesWeights,
                            params.finalTransferSwitch, 1e-6f, params.transferWeightB, params.transferWeightC, 0.0f,
                            nullptr);
    }
    const bool withLod = !lodMesh.vertices.empty();
    std::vector<cv::Point3_<float>> lodAsLoaded;
    if (withLod) {
        lodAsLoaded = lodMesh.vertices;
        transferTransform(initialTemplateVertices, mesh.vertices, lodMesh.vertices, lodMesh.faces, true, 0.001f,
                          params.transferWeightB, params.transferWeightC, 1.0f, 0.0f);
        yaTransferTransform(lodMesh.vertices, lodMesh.faces, lodAsLoaded, lodMesh.verticesWeights, true, 1e-6f,
                            params.transferWeightB, params.transferWeightC, 0.0f, nullptr);
    }
    if (params.extendedFinalTransform) reweldSeamVertices(initialTemplateVertices, mesh.vertices);
    mesh.isEncrypted = parameters.needEncryption;

    if (!parameters.saveResultFiles) return;
    const Mesh& result = withLod ? lodMesh : mesh;
    if (!params.splitMeshFilenames.empty()) {
        runSaveSplittedMeshes(result, outputFolder, params.splitMeshFilenames, parameters.saveFullMesh);
    } else {
        runSaveMesh(result, pathJoin(outputFolder, params.meshFilename), pathJoin(outputFolder, params.textureFilename),
                    parameters.saveFullMesh);
    }
    if (!parameters.haircuts.empty()) {
        transformHaircuts(mesh, initialTemplateVertices, alignedWithHaircuts, outputFolder, parameters);
    }
    if (!parameters.blendshapes.empty()) {
        if (withLod) {
            createBlendshapeSets(lodMesh.vertices, lodAsLoaded, outputFolder, parameters.blendshapes);
        } else {
            createBlendshapeSets(mesh.vertices, initialTemplateVertices, outputFolder, parameters.blendshapes);
        }
    }
}

}  // namespace

std::exception_ptr runInitialTransformMesh(Mesh& mesh, const std::vector<MatchInfo>& matches,
                                           const std::vector<cv::Point3_<float>>& templateNicpVertices,
                                           const std::vector<std::vector<size_t>>& templateNicpFaces,
                                           std::vector<cv::Point3_<float>>& transformedNicpVertices,
                                           const TexturingParams& texturingParams) {
    return runCatching([&] {
        initialTransform(mesh, matches, templateNicpVertices, templateNicpFaces, transformedNicpVertices,
                         texturingParams);
    });
}

std::exception_ptr runFinalTransformMesh(Mesh& mesh, Mesh& lodMesh,
                                         const std::vector<cv::Point3_<float>>& initialTemplateVertices,
                                         std::vector<cv::Point3_<float>>* templateVerticesAlignedWithHaircuts,
                                         const std::string& outputFolder,
                                         const AnimatedFacePipelineParameters& parameters,
                                         const TexturingParams& texturingParams) {
    return runCatching([&] {
        finalTransform(mesh, lodMesh, initialTemplateVertices, templateVerticesAlignedWithHaircuts, outputFolder,
                       parameters, texturingParams);
    });
}

void runTransformAndDecomposition(Mesh& mesh, const std::vector<cv::Point3_<float>>& templateNicpVertices,
                                  const std::vector<std::vector<size_t>>& templateNicpFaces,
                                  const std::vector<cv::Point3_<float>>& transformedNicpVertices,
                                  const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks,
                                  const std::string& outputFolder, bool fullMesh) {
    LOG(INFO) << "Transforming and decomposition...";
    const std::vector<cv::Point3_<float>> asGiven = mesh.vertices;
    CHECK(templateNicpVertices.size() == transformedNicpVertices.size());
    transferTransform2(templateNicpVertices, templateNicpFaces, transformedNicpVertices, mesh.vertices, mesh.faces,
                       true, 0.00001f, 0.01f, 0.001f, 0.000001f, 0.0f, 0.0f, false);
    mesh.projectToMeshlabSystem(DEVICE_ORIENTATION_LANDSCAPE_LEFT, nullptr, nullptr);

    const std::string dataName = pathJoin(resourceNames::templatesFolder, "blendshapes.bin");
    std::unique_ptr<Resource> data = ResourceManager::getInstance()->getResource(dataName);
    CHECK(data->good()) << "missing resource " << dataName;
    Json::Value coefficients(Json::objectValue);
    applyDecomposition(data->getStream(), asGiven, mesh.vertices, mesh.faces, coefficients, 10, 0.00001);

    cv::Scalar iris, sclera;
    computeEyeColors(photo, landmarks, &iris, &sclera);
    const char* const channels[3] = {"Blue", "Green", "Red"};
    for (int c = 0; c < 3; ++c) {
        coefficients[std::string("eyesIrisColor") + channels[c]] = iris[c];
        coefficients[std::string("eyesScleraColor") + channels[c]] = sclera[c];
    }
    const std::string path = pathJoin(outputFolder, "coeffs.json");
    std::ofstream out(path, std::ios::trunc);
    if (out.is_open()) {
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        out << Json::writeString(compact, coefficients);
    } else {
        LOG(ERROR) << "Cannot open the file for writing: " << path;
    }
    runSaveMesh(mesh, pathJoin(outputFolder, resourceNames::modelPly), pathJoin(outputFolder, resourceNames::modelJpg),
                fullMesh);
    LOG(INFO) << "done.";
}

}  // namespace korvilan
