/*
 * Builds one textured mesh from a capture's head, an optional haircut and an optional body.
 * mergeModel loads the parts, pastes their textures into one atlas, and lays out vertices as head,
 * hair, body. Texture coordinates are in pixels throughout, so placing a texture means adding its
 * column or row to them. Without a body the mesh gets a default pose and a capped plane cut
 * instead. Many steps rely on fixed vertex and face positions, so the clean-up of unused vertices
 * has to stay near the end.
 */
#include "avatar/merging/model_merging.h"

#include "avatar/haircuts/haircut_resources.h"
#include "avatar/merging/head_face_coordinates.h"
#include "capture/description/capture_description.h"
#include "core/geometry/pose_conversions.h"
#include "core/mesh/mesh_texture_space.h"
#include "core/mesh/model_file_services.h"
#include "core/mesh/texture_size.h"
#include "core/params/parameter_json.h"
#include "core/params/pipeline_subtypes.h"
#include "core/params/resource_names.h"
#include "fitting/deformation/deformation_transfer.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"
#include "foundation/safe_path.h"
#include "mesh/cutting/plane_cut_modifier.h"
#include "mesh/mesh_cleanup.h"
#include "texturing/recolouring/texture_recolouring.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

namespace {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

// Body vertices 0..41 stand for the head vertices 42c..42c+41 of cut level c.
constexpr size_t kJointVertexCount = 42;
const cv::Size kMaxAtlasSize(4096, 4096);
const cv::Size kCapColourArea(2, 2);
const cv::Vec3b kCapColour(255, 255, 255);

// The pose of a merge without a body: tilted forwards and raised.
PoseRT defaultPose() {
    PoseRT pose;
    pose.setRvec(-0.2, 0.0, 0.0);
    pose.setTvec(0.0, 0.1, 0.0);
    return pose;
}

// Run before indices are used to address vertices: with 100 vertices, index 99 passes and index
// 100 fails.
void checkFacesIndex(const Faces& faces, size_t vertexCount, const char* what) {
    for (const auto& face : faces) {
        for (const size_t v : face) CHECK_LT(v, vertexCount) << what << " faces index missing vertices";
    }
}

// A vertex cloud head takes the faces and coordinates of the head template; a template with
// more vertices is first bent so that its leading vertices land on the cloud.
void giveFacesToVertexCloud(const std::string& resourcesFolder, korvilan::Mesh& headMesh) {
    const std::string subtype = animatedFacePipelineSubtype2string(string2animatedFacePipelineSubtype(""));
    const std::string path =
        pathJoin(pathJoin(pathJoin(resourcesFolder, resourceNames::templatesFolder), subtype),
                 resourceNames::templateWatertight);
    std::vector<P3> templateVertices;
    UvMapping& uvMapping = headMesh.parametrization.uvMapping;
    morvane::loadModel(path, &templateVertices, nullptr, &headMesh.faces, &uvMapping, nullptr, nullptr, nullptr);
    // Brings the template's coordinates to pixels of the head's own texture, because later steps
    // add pixel offsets to them.
    korvilan::denormalizeMapping(uvMapping, headMesh.parametrization.texture);
    if (templateVertices.size() > headMesh.vertices.size()) {
        // Pairs vertices by position in the list. With 12 template vertices and a cloud of 10, the
        // first 10 have known targets and the other 2 follow the deformation.
        const std::vector<P3> initial(templateVertices.begin(), templateVertices.begin() + headMesh.vertices.size());
        const Faces templateFaces = headMesh.faces;
        transferTransform(initial, headMesh.vertices, templateVertices, templateFaces, true, 1e-5f, 0.001f, 1e-6f,
                          1.0f, 0.0f);
        headMesh.vertices = std::move(templateVertices);
    } else {
        // With equal counts the cloud keeps its own vertices and gains just faces and coordinates;
        // a template with fewer vertices fails.
        CHECK(templateVertices.size() == headMesh.vertices.size());
    }
}

// When present is false, the vertices are empty and the face count is 0. mergeModel relies on
// this: its size checks and face split then treat the whole mesh as head.
struct Haircut {
    bool present = false;
    std::vector<P3> vertices;       // the capture's haircut positions
    size_t templateFaceCount = 0;   // the merged template's trailing haircut faces
};

// The haircut's vertices and face count, and `mesh` as its merged template; any failure
// leaves both as they were and gives no haircut.
Haircut loadHaircut(const std::string& haircutId, const std::string& captureFolder,
                    const std::string& haircutFolder, korvilan::Mesh& mesh) {
    try {
        const std::string haircutComputedCloudFilename =
            tryFindHaircutFileNameInJson(haircutId, pathJoin(captureFolder, resourceNames::haircutsList));
        // An empty name means that the list gave no file for this haircut. Like the other failed
        // checks in this block, it ends in the catch below and the merge goes on without hair.
        CHECK(!haircutComputedCloudFilename.empty());
        // The list is part of the capture: the name it gives must stay inside the folder.
        const std::string haircutComputedCloudPath = safePathJoin(captureFolder, haircutComputedCloudFilename);
        const std::string haircutTemplatePath = pathJoin(haircutFolder, resourceNames::haircutMesh);
        const std::string mergedTemplatePath = pathJoin(haircutFolder, resourceNames::haircutMergedMesh);
        CHECK(doesFileExist(haircutComputedCloudPath)) << haircutComputedCloudPath;
        CHECK(doesFileExist(haircutTemplatePath)) << haircutTemplatePath;
        CHECK(doesFileExist(mergedTemplatePath)) << mergedTemplatePath;

        Haircut haircut;
        Faces templateFaces;
        morvane::loadModel(haircutComputedCloudPath, &haircut.vertices, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
        morvane::loadModel(haircutTemplatePath, nullptr, nullptr, &templateFaces, nullptr, nullptr, nullptr, nullptr);
        // Files that read as nothing would merge silently wrong: the haircut faces would be
        // taken for head faces.
        CHECK(!haircut.vertices.empty()) << "no haircut vertices in " << haircutComputedCloudPath;
        CHECK(!templateFaces.empty()) << "no haircut faces in " << haircutTemplatePath;
        // Loaded into a local first, so that a file that cannot be read leaves the caller's mesh
        // untouched.
        korvilan::Mesh merged(mergedTemplatePath, false, false, true);
        // The merged template does not mark where hair begins; the haircut's own mesh supplies the
        // number of trailing faces.
        haircut.templateFaceCount = templateFaces.size();
        haircut.present = true;
        mesh = std::move(merged);
        return haircut;
    } catch (...) {
        LOG(ERROR) << "Wrong resource: " << haircutFolder;
        return Haircut();
    }
}

struct Body {
    bool present = false;
    korvilan::Mesh mesh;
    // Used even when no body is loaded, since mergeModel poses the result with this field in both
    // cases.
    PoseRT pose = defaultPose();
    int cutLevel = 0;
};

// Unlike a haircut, a body that exists but cannot be read is an error that reaches the caller.
Body loadBody(const std::string& bodyFolder) {
    Body body;
    body.mesh = korvilan::Mesh(pathJoin(bodyFolder, resourceNames::mergeMesh), false, false, true);
    const std::string posePath = pathJoin(bodyFolder, resourceNames::mergePose);
    const cv::FileStorage fs = openStorageForReading(posePath);
    CHECK(fs.isOpened()) << "cannot open the file " << posePath;
    PoseRT stored;
    stored.read(fs.root());
    // The file holds the opposite transform; the inverse is what the merged vertices are projected
    // with.
    body.pose = stored.inv();
    int cutLevelParam = 0;
    // A file without this entry means level 0.
    cv::read(fs["cutLevelParam"], cutLevelParam, 0);
    CHECK_GE(cutLevelParam, 0);
    CHECK_LE(cutLevelParam, 2);
    body.cutLevel = cutLevelParam;
    body.present = true;
    return body;
}

// Shifts the haircut texture's mean under the mask to `colour` and paints the rest with it.
void recolourHaircutTexture(const std::string& haircutFolder, const cv::Scalar& colour, cv::Mat& texture) {
    const std::string maskPath = pathJoin(haircutFolder, resourceNames::haircutMask);
    const cv::Mat mask = readImageFile(maskPath, cv::IMREAD_UNCHANGED);
    CHECK(!mask.empty()) << "cannot read the mask " << maskPath;
    // cv::mean below needs what recolorTexture checks only afterwards.
    CHECK(mask.type() == CV_8UC1) << maskPath;
    CHECK(mask.size() == texture.size()) << maskPath;
    // The shift is the target minus this mean, per channel: a mean of 90 and a target of 120 add
    // 30. Only pixels under the mask count, so the background cannot pull the mean.
    const cv::Scalar mean = cv::mean(texture, mask);
    recolorTexture(texture, mask, colour - mean);
    texture.setTo(colour, mask == 0);
}

void pasteInto(cv::Mat& atlas, const cv::Mat& texture, int x, int y) {
    // The rectangle is a view into the atlas, so the copy lands in the atlas itself. It must lie
    // fully inside, which the size computed in mergeModel provides for.
    texture.copyTo(atlas(cv::Rect(x, y, texture.cols, texture.rows)));
}

bool usesVertexBelow(const std::vector<size_t>& face, size_t limit) {
    return std::any_of(face.begin(), face.end(), [limit](size_t v) { return v < limit; });
}

// Joins the body to head vertices 42c..: its faces renumbered, its coordinates moved by
// `atlasColumn`, head and haircut faces below the joint dropped.
void joinBody(const Body& body, size_t headVertexCount, int atlasColumn, korvilan::Mesh& mesh) {
    const size_t cutLevelParam = static_cast<size_t>(body.cutLevel);
    // Level 0 joins at head vertices 0 to 41, level 1 at 42 to 83, level 2 at 84 to 125.
    const size_t jointStart = kJointVertexCount * cutLevelParam;
    // The whole ring of 42 must exist in the head, so level 2 needs at least 126 head vertices.
    CHECK_GE(headVertexCount, kJointVertexCount * (cutLevelParam + 1)) << "head too short for the body's cut level";
    const korvilan::Mesh& bodyMesh = body.mesh;
    checkFacesIndex(bodyMesh.faces, bodyMesh.vertices.size(), "body");
    CHECK_EQ(bodyMesh.parametrization.uvMapping.size(), bodyMesh.faces.size()) << "body texture coordinates";

    // Counts head and hair together and is taken before the body's vertices are appended, because
    // they start at this index.
    const size_t V = mesh.vertices.size();
    Faces bodyFaces = bodyMesh.faces;
    UvMapping bodyUv = bodyMesh.parametrization.uvMapping;
    for (auto& face : bodyFaces) {
        // The first 42 body vertices map onto the head's ring, the others onto the appended range.
        // With level 1 and V = 1000, body vertex 5 becomes 47, vertex 42 becomes 1000 and vertex
        // 50 becomes 1008.
        for (size_t& v : face) v = v < kJointVertexCount ? v + jointStart : v + V - kJointVertexCount;
    }
    for (auto& corners : bodyUv) {
        for (auto& uv : corners) uv.x += atlasColumn;
    }

    UvMapping& uvMapping = mesh.parametrization.uvMapping;
    if (cutLevelParam > 0) {
        size_t kept = 0;
        for (size_t k = 0; k < mesh.faces.size(); ++k) {
            if (usesVertexBelow(mesh.faces[k], jointStart)) continue;
            mesh.faces[kept] = std::move(mesh.faces[k]);
            uvMapping[kept] = std::move(uvMapping[k]);
            ++kept;
        }
        mesh.faces.resize(kept);
        uvMapping.resize(kept);
    }
    // The ring itself is not appended, as head vertices stand in for it. The test keeps the start
    // iterator from passing the end when the body has fewer than 42 vertices.
    if (bodyMesh.vertices.size() > kJointVertexCount) {
        mesh.vertices.insert(mesh.vertices.end(), bodyMesh.vertices.begin() + kJointVertexCount,
                             bodyMesh.vertices.end());
    }
    // Faces and coordinates are appended in the same order, so entry k of one still belongs to
    // entry k of the other.
    mesh.faces.insert(mesh.faces.end(), bodyFaces.begin(), bodyFaces.end());
    uvMapping.insert(uvMapping.end(), bodyUv.begin(), bodyUv.end());
}

// Turned so that y is up for the cut (z' = y), cut at y = 0 and capped, turned back.
void cutByPlane(korvilan::Mesh& mesh) {
    rotateVertices(mesh.vertices, (cv::Mat_<double>(3, 1) << -CV_PI / 2, 0.0, 0.0));
    Meshing::CutMeshPlaneModifier::Parameters params;
    params.keepLoopOrientation = false;
    params.capFacesUp = false;
    params.addPedestal = false;
    params.cutZ = 0.0f;
    params.cutThickness = 0.0f;
    params.shapeFactor = 0.3;
    // Has to run before the modifier is constructed: it fills in capUv, which is handed over with
    // the other parameters.
    korvilan::findUvSpaceForColor(mesh, params.capUv, kCapColourArea, kCapColour);
    Meshing::CutMeshPlaneModifier cutModifier(mesh, params, 5.0, 1.5);
    cutModifier.run();
    CHECK(cutModifier.isCuttingSuccessfully);
    rotateVertices(mesh.vertices, (cv::Mat_<double>(3, 1) << CV_PI / 2, 0.0, 0.0));
}

}  // namespace

void mergeModel(const std::string& captureFolder, const std::string& resourcesFolder, korvilan::Mesh& mesh) {
    const std::string haircutId = importHairName(captureFolder);
    const std::string bodyId = importBodyName(captureFolder);
    const std::string haircutColor = importHairColor(captureFolder);
    // The ids come from the capture: neither may lead out of its resource folder.
    const std::string haircutFolder =
        safePathJoin(pathJoin(resourcesFolder, resourceNames::haircutsFolder), haircutId);
    const std::string bodyFolder = safePathJoin(pathJoin(resourcesFolder, resourceNames::bodiesFolder), bodyId);

    korvilan::Mesh headMesh(pathJoin(captureFolder, resourceNames::modelPly), false, false, true);
    if (headMesh.faces.empty()) giveFacesToVertexCloud(resourcesFolder, headMesh);
    // Read only after the faces were supplied, because that step can replace the cloud with the
    // longer template vertex list.
    const size_t headVertexCount = headMesh.vertices.size();

    Haircut haircut;
    if (!haircutId.empty()) haircut = loadHaircut(haircutId, captureFolder, haircutFolder, mesh);
    // Without hair the mesh takes the head's layout. Positions and coordinates are filled in
    // further down, and the empty texture keeps the expected type while adding no rows or columns
    // to the atlas.
    if (!haircut.present) {
        mesh.vertices.resize(headVertexCount);
        mesh.faces = headMesh.faces;
        mesh.parametrization.uvMapping.assign(headMesh.faces.size(), {});
        mesh.parametrization.texture = cv::Mat(0, 0, CV_8UC3);
    }

    Body body;
    // An id whose folder does not exist is passed over silently, and the merge continues as if no
    // body was asked for.
    if (!bodyId.empty() && doesDirectoryExist(bodyFolder)) body = loadBody(bodyFolder);

    if (haircut.present && haircutColor != "origin") {
        const cv::Scalar colour = hex2color(haircutColor);
        // A NaN in one of the four channels counts as no colour, and the haircut texture then
        // stays as loaded.
        const bool isSet = std::none_of(colour.val, colour.val + 4, [](double c) { return std::isnan(c); });
        if (isSet) recolourHaircutTexture(haircutFolder, colour, mesh.parametrization.texture);
    }

    const int textureType = CV_8UC3;
    CHECK(mesh.parametrization.texture.type() == textureType);
    CHECK(headMesh.parametrization.texture.type() == textureType);

    // Atlas: head top left, the haircut below it, the body to the right of both.
    const cv::Mat hair = mesh.parametrization.texture;
    const cv::Mat& head = headMesh.parametrization.texture;
    const korvilan::Mesh& bodyMesh = body.mesh;
    const cv::Mat& bodyTexture = bodyMesh.parametrization.texture;
    if (body.present) CHECK(bodyMesh.parametrization.texture.type() == textureType);
    // Head and hair share the left columns, so the wider one sets where the body starts. A
    // 1024x1024 head, 512x512 hair and a 2048x2048 body need 2048 rows and 1024 + 2048 = 3072
    // columns before rounding.
    const int W = std::max(hair.cols, head.cols);
    const int rows = roundTextureSize(std::max(head.rows + hair.rows, bodyTexture.rows));
    const int cols = roundTextureSize(bodyTexture.cols + W);
    cv::Mat atlas = cv::Mat::zeros(rows, cols, textureType);
    pasteInto(atlas, head, 0, 0);
    if (haircut.present) pasteInto(atlas, hair, 0, head.rows);
    // The same W goes to joinBody as the shift of the body's coordinates; the two must stay equal.
    if (body.present) pasteInto(atlas, bodyTexture, W, 0);
    mesh.parametrization.texture = atlas;

    const std::vector<P3>& hairVertices = haircut.vertices;
    CHECK(mesh.vertices.size() >= headMesh.vertices.size());
    // The upper limit keeps the hair index in the loop below in range, and the lower one makes
    // sure that each head vertex has a place.
    CHECK(mesh.vertices.size() <= headMesh.vertices.size() + hairVertices.size());
    for (size_t j = 0; j < mesh.vertices.size(); ++j) {
        // The merged template's own positions are all overwritten; it contributes faces,
        // coordinates and texture. With 3000 head vertices, vertex 3005 takes hair vertex 5.
        mesh.vertices[j] = j < headVertexCount ? headMesh.vertices[j] : hairVertices[j - headVertexCount];
    }
    checkFacesIndex(mesh.faces, mesh.vertices.size(), "merged");

    // Head faces take the head's coordinates; haircut faces move below the head texture.
    const size_t F = mesh.faces.size();
    // With 5000 faces and 1200 of hair, faces 0 to 3799 are head. The comparison avoids unsigned
    // wrap-round when the hair count is not smaller; then all faces count as hair.
    const size_t headFaceCount = F > haircut.templateFaceCount ? F - haircut.templateFaceCount : 0;
    UvMapping& uvMapping = mesh.parametrization.uvMapping;
    // Also checks that there is one coordinate entry per face, which the loop below needs for its
    // indexing.
    copyHeadFaceCoordinates(headMesh.faces, headMesh.parametrization.uvMapping, mesh.faces, headFaceCount, uvMapping);
    for (size_t k = headFaceCount; k < F; ++k) {
        // Matches the paste at row head.rows; x stays, because the hair texture starts at column 0
        // too.
        for (auto& uv : uvMapping[k]) uv.y += head.rows;
    }

    // Comes after the coordinate steps because they count the hair faces from the end of the list,
    // where the body's faces are now appended.
    if (body.present) joinBody(body, headVertexCount, W, mesh);
    project3dPoints(mesh.vertices, body.pose, mesh.vertices);
    // Runs on the posed vertices, so the default tilt and lift decide which part of the head lies
    // on either side of the plane.
    if (!body.present) cutByPlane(mesh);

    // Must follow the join, which finds its ring by the head's original vertex numbers; removing
    // vertices earlier would shift them.
    removeUnreferencedVertices(mesh.vertices, mesh.faces);
    // Comes last, since the offsets added above are in pixels of the unscaled atlas.
    resizeTexture(mesh, kMaxAtlasSize, true);
}
