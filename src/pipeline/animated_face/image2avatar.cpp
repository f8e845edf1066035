#include "pipeline/animated_face/image2avatar.h"

#include "core/mesh/mesh.h"
#include "core/params/resource_names.h"
#include "core/params/texturing_params.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/safe_path.h"
#include "io/binary_ply.h"
#include "mesh/mesh_cleanup.h"
#include "pipeline/animated_face/animated_face_mesh_transforms.h"
#include "pipeline/animated_face/face_region_mesh.h"
#include "pipeline/animated_face/match_records.h"
#include "pipeline/animated_face/outputs/texture_outputs.h"
#include "pipeline/animated_face/stage_threads.h"
#include "pipeline/animated_face/texture/initial_transform_texture.h"
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <memory>

namespace korvilan {

namespace {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;

constexpr size_t kLandmarkCount = 68;

std::unique_ptr<Resource> templateResource(const std::string& folder, const std::string& name) {
    return ResourceManager::getInstance()->getResource(safePathJoin(folder, name));
}

std::unique_ptr<Resource> requiredResource(const std::string& folder, const std::string& name) {
    std::unique_ptr<Resource> resource = templateResource(folder, name);
    CHECK(resource->good()) << "missing template resource " << pathJoin(folder, name);
    return resource;
}

bool allComponentsSet(const cv::Scalar_<double>& c) {
    return !std::isnan(c[0]) && !std::isnan(c[1]) && !std::isnan(c[2]) && !std::isnan(c[3]);
}

bool isEmptyRect(const cv::Rect& r) { return r.width == 0 && r.height == 0 && r.x == 0 && r.y == 0; }

void checkRectInside(const cv::Rect& rect, const cv::Size& size, const char* what) {
    CHECK(rect.width > 0 && rect.height > 0 && (rect & cv::Rect(cv::Point(0, 0), size)) == rect)
        << "the " << what << " " << rect << " does not lie inside the " << size << " template texture";
}

// What the stages need of the arguments, checked before any thread can start.
void checkArguments(const cv::Mat& photo, const cv::Mat& photoMask, const std::vector<cv::Point_<float>>& landmarks) {
    CHECK(!photo.empty() && photo.type() == CV_8UC3)
        << "the photo must be 8-bit with three channels, not " << photo.cols << " x " << photo.rows << " of type "
        << photo.type();
    CHECK(photoMask.type() == CV_8UC1 && photoMask.size() == photo.size())
        << "the photo mask must be 8-bit single-channel of the photo's " << photo.size() << ", not "
        << photoMask.size() << " of type " << photoMask.type();
    CHECK_EQ(landmarks.size(), kLandmarkCount) << "the photo needs the 68 facial landmarks";
}

// The template against its texture layout and the fitted NICP vertices.
void checkTemplate(const Mesh& mesh, const std::vector<P3>& templateNicpVertices,
                   const std::vector<P3>& transformedNicpVertices, const AnimatedFacePipelineParameters& parameters,
                   const TexturingParams& texturingParams) {
    CHECK_EQ(mesh.verticesWeights.size(), mesh.vertices.size()) << "the full template needs one weight per vertex";
    CHECK_EQ(transformedNicpVertices.size(), templateNicpVertices.size())
        << "one fitted vertex per vertex of the NICP template";
    const cv::Size size = mesh.parametrization.texture.size();
    checkRectInside(texturingParams.mainTextureRect, size, "main texture region");
    if (!isEmptyRect(texturingParams.secondaryTextureRect)) {
        checkRectInside(texturingParams.secondaryTextureRect, size, "secondary texture region");
    }
    // The styled subtypes recolour the template's eyes there.
    if (parameters.pipelineSubtype == ANIMATED_FACE_PIPELINE_SUBTYPE_KORVILAN_LEGACY_STYLED ||
        parameters.pipelineSubtype == ANIMATED_FACE_PIPELINE_SUBTYPE_MORRA_LEGACY_STYLED) {
        checkRectInside(templateEyeArea(), size, "eye area");
    }
}

void readFullTemplate(const std::string& folder, const TexturingParams& texturingParams, Mesh& mesh) {
    // The reader leaves lists it is not asked for as they were: nothing of a mesh the host
    // reuses may reach this run's files.
    mesh = Mesh();
    std::string textureName;
    {
        const std::unique_ptr<Resource> resource = requiredResource(folder, resourceNames::templateFull);
        morvane::loadModelFromBinPLY(resource->getStream(), &mesh.vertices, nullptr, &mesh.faces,
                                     &mesh.parametrization.uvMapping, &textureName, nullptr, nullptr,
                                     &mesh.verticesWeights,
                                     texturingParams.multiTextureTemplate ? &mesh.textureNames : nullptr,
                                     &mesh.facesTextureIndices);
    }
    CHECK(!textureName.empty()) << "the full template names no texture";
    const std::unique_ptr<Resource> texture = requiredResource(folder, textureName);
    mesh.parametrization.texture = resourceToImage(*texture, cv::IMREAD_UNCHANGED);
    CHECK(mesh.faces.size() == mesh.parametrization.uvMapping.size());
    CHECK(!mesh.parametrization.texture.empty());
    denormalizeMapping(mesh.parametrization.uvMapping, mesh.parametrization.texture);
    if (texturingParams.perFaceTextureIndices) CHECK(mesh.facesTextureIndices.size() == mesh.faces.size());
}

// The outputs' view of the avatar while the final thread deforms and saves `mesh`: the
// template's topology, texture layout and texture, with a texture header of its own, so the
// final thread keeps the size of the texture as loaded.
void makeTextureView(const Mesh& mesh, const std::vector<P3>& initialTemplateVertices, Mesh& view) {
    view.vertices = initialTemplateVertices;
    view.faces = mesh.faces;
    view.parametrization.uvMapping = mesh.parametrization.uvMapping;
    view.parametrization.texture = mesh.parametrization.texture;
    view.verticesWeights = mesh.verticesWeights;
    view.textureNames = mesh.textureNames;
    view.facesTextureIndices = mesh.facesTextureIndices;
}

}  // namespace

void image2avatar(const cv::Mat& photo, cv::Mat& photoMask, const std::vector<cv::Point_<float>>& landmarks,
                  const PinholeCamera& camera, std::vector<cv::Point3_<float>>& transformedNicpVertices,
                  const std::string& outputFolder, Mesh& mesh, Json::Value& json,
                  const AnimatedFacePipelineParameters& parameters, const std::function<void(float)>& progress) {
    progress(0.01f);
    checkArguments(photo, photoMask, landmarks);
    // The file writers report no failure of their own.
    if (parameters.saveResultFiles) {
        CHECK(doesDirectoryExist(outputFolder)) << "the output folder " << outputFolder << " does not exist";
    }
    const TexturingParams texturingParams(parameters.pipelineSubtype, parameters.outputMeshFormat);
    LOG(INFO) << "Loading meshes...";
    const std::string templatesFolder =
        pathJoin(resourceNames::templatesFolder, animatedFacePipelineSubtype2string(parameters.pipelineSubtype));
    readFullTemplate(templatesFolder, texturingParams, mesh);

    Mesh lodMesh;
    if (texturingParams.useLodTemplate) {
        const std::unique_ptr<Resource> resource = requiredResource(
            pathJoin(templatesFolder, resourceNames::lodFolder), getLODFilenameFromIndex(0, ".ply"));
        morvane::loadModelFromBinPLY(resource->getStream(), &lodMesh.vertices, nullptr, &lodMesh.faces, nullptr,
                                     nullptr, nullptr, nullptr, &lodMesh.verticesWeights);
    }
    std::vector<MatchInfo> matches;
    {
        const std::unique_ptr<Resource> resource = templateResource(templatesFolder, resourceNames::matches);
        if (resource->good()) loadMatchesInfo(resource->getStream(), matches);
    }
    progress(0.02f);
    std::vector<P3> templateNicpVertices;
    Faces templateNicpFaces;
    {
        const std::unique_ptr<Resource> resource = requiredResource(templatesFolder, resourceNames::templateNicp);
        morvane::loadModelFromBinPLY(resource->getStream(), &templateNicpVertices, nullptr, &templateNicpFaces,
                                     nullptr, nullptr, nullptr);
    }
    std::vector<P3> templateVerticesAlignedWithHaircuts;
    if (texturingParams.withTemplateHaircuts) {
        const std::unique_ptr<Resource> resource = requiredResource(templatesFolder, resourceNames::templateHaircuts);
        morvane::loadModelFromBinPLY(resource->getStream(), &templateVerticesAlignedWithHaircuts, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        CHECK(templateVerticesAlignedWithHaircuts.size() == mesh.vertices.size());
    }
    checkTemplate(mesh, templateNicpVertices, transformedNicpVertices, parameters, texturingParams);
    LOG(INFO) << "done.";
    progress(0.03f);
    const std::vector<P3> initialTemplateVertices = mesh.vertices;
    // The mesh thread refines the fitted vertices in place; the texture thread places its
    // landmarks on them as the host fitted them.
    const std::vector<P3> nicpVerticesForTexture = transformedNicpVertices;

    Mesh faceRegionMesh;
    cv::Mat initialTextureMask, skinMask;
    cv::Scalar_<double> estimatedSkinColor(0, 0, 0, 0), estimatedIrisColor(0, 0, 0, 0),
        estimatedScleraColor(0, 0, 0, 0);
    std::vector<cv::Point_<float>> photoLandmarks;
    std::vector<P3> meshLandmarks;
    PoseRT headPose;
    Faces pixels2faces;
    Mesh texturedView;
    StageThreads threads;
    try {
        const size_t meshThread = threads.start("initial mesh transform", [&] {
            return runInitialTransformMesh(mesh, matches, templateNicpVertices, templateNicpFaces,
                                           transformedNicpVertices, texturingParams);
        });
        initialTextureMask = resourceToImage(*requiredResource(templatesFolder, resourceNames::templateMask),
                                             cv::IMREAD_UNCHANGED);
        CHECK_EXPANDED(initialTextureMask.type() == CV_8UC1);
        CHECK(initialTextureMask.size() == mesh.parametrization.texture.size());
        cv::Mat* skinMaskPointer = allComponentsSet(texturingParams.templateSkinColor) || parameters.saveSkinColor ||
                                           parameters.withStrongCartoonishTexture
                                       ? &skinMask
                                       : nullptr;
        selectFaceRegion(mesh, texturingParams.perFaceTextureIndices, faceRegionMesh);
        makeTextureView(mesh, initialTemplateVertices, texturedView);
        // The pointers are copied: they live in this block, which a failure leaves before the
        // threads are joined.
        const size_t textureThread = threads.start("texture preparation", [&, skinMaskPointer] {
            return runInitialTransformTexture(faceRegionMesh, initialTextureMask, nicpVerticesForTexture,
                                              templateNicpFaces, photo, landmarks, camera, estimatedSkinColor,
                                              skinMaskPointer, estimatedIrisColor, estimatedScleraColor,
                                              photoLandmarks, meshLandmarks, headPose, pixels2faces, parameters);
        });
        threads.join(meshThread);
        // Built beside the face region while the texture thread reads its faces.
        std::vector<P3> regionVertices = mesh.vertices;
        Faces regionFaces = faceRegionMesh.faces;
        removeUnreferencedVertices(regionVertices, regionFaces);
        progress(0.25f);
        std::vector<P3>* haircutVertices =
            texturingParams.withTemplateHaircuts ? &templateVerticesAlignedWithHaircuts : nullptr;
        const size_t finalThread = threads.start("final mesh transform", [&, haircutVertices] {
            return runFinalTransformMesh(mesh, lodMesh, initialTemplateVertices, haircutVertices, outputFolder,
                                         parameters, texturingParams);
        });
        threads.join(textureThread);
        faceRegionMesh.vertices.swap(regionVertices);
        faceRegionMesh.faces.swap(regionFaces);

        TextureSynthesisState synthesis;
        synthesizeAnimatedFaceTexture(texturedView.parametrization.texture, faceRegionMesh, initialTextureMask,
                                      pixels2faces, headPose, photoLandmarks, meshLandmarks, skinMask,
                                      estimatedSkinColor, estimatedIrisColor, estimatedScleraColor, photo, photoMask,
                                      landmarks, camera, parameters, texturingParams, templatesFolder, outputFolder,
                                      progress, synthesis);
        if (synthesis.sourceTextures.empty()) synthesis.sourceTextures.push_back(texturedView.parametrization.texture);
        runTextureVariantsAndOutputs(texturedView, synthesis.sourceTextures, synthesis.lipsMask,
                                     synthesis.eyesTextureMask, estimatedSkinColor, synthesis.estimatedLipsColor,
                                     estimatedIrisColor, estimatedScleraColor, photo, landmarks, templatesFolder,
                                     outputFolder, json, parameters, texturingParams, progress);
        threads.join(finalThread);
    } catch (...) {
        threads.fail(std::current_exception());
    }
    mesh.parametrization.texture = texturedView.parametrization.texture;
    runLandmarksAndLevelOfDetail(mesh, lodMesh, json, parameters, texturingParams, progress);
}

}  // namespace korvilan
