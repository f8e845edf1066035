// Blendshapes of one template set carried onto an avatar of the template's topology.
#include "avatar/blendshapes/blendshape_creation.h"

#include "avatar/blendshapes/blendshape_set_data.h"
#include "avatar/blendshapes/pinned_gradient_transfer.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation_data/deformation_data.h"
#include "fitting/deformation_data/transform_field.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "io/binary_ply.h"
#include "io/blendshape_files.h"
#include "io/side_data_files.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

using Points = std::vector<cv::Point3_<float>>;

std::unique_ptr<korvilan::Resource> fetch(const std::string& name) {
    return korvilan::ResourceManager::getInstance()->getResource(name);
}

// The field of the template-to-avatar change, made once per call by the first blendshape
// that needs it, over that blendshape's faces.
void ensureField(cv::Mat& field, const Points& templateVertices, const std::vector<std::vector<size_t>>& faces,
                 const Points& aligned) {
    if (!field.empty()) return;
    extractHeadTransform(templateVertices, faces, aligned, field);
}

// p + (x, y, z, 1) X_i for the field's vertex i.
void moveByField(const cv::Mat& field, Points& points) {
    CHECK(field.isContinuous() && field.type() == CV_32FC3 && size_t(field.total()) >= 4 * points.size());
    const float* m = field.ptr<float>();
    for (size_t i = 0; i < points.size(); ++i, m += 12) {
        cv::Point3_<float>& p = points[i];
        const float x = p.x, y = p.y, z = p.z;
        p = cv::Point3_<float>(x + m[0] * x + m[3] * y + m[6] * z + m[9], y + m[1] * x + m[4] * y + m[7] * z + m[10],
                               z + m[2] * x + m[5] * y + m[8] * z + m[11]);
    }
}

bool isEyeBlink(const std::string& name) { return name == "eyeBlinkLeft" || name == "eyeBlinkRight"; }

}  // namespace

void createBlendshapes(const std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<cv::Point3_<float>>& templateVertices, const std::string& folder,
                       std::vector<std::string>& names, std::vector<std::vector<cv::Point3_<float>>>& deltaVertices) {
    CHECK_EQ(vertices.size(), templateVertices.size());

    Points aligned = vertices;
    double scale = 1.0;
    PoseRT pose;
    computePoseAndScale(aligned, templateVertices, scale, pose);
    CHECK(std::isfinite(scale) && scale > 0) << "no similarity takes the avatar onto the template (scale " << scale
                                             << ")";
    applyTransform(aligned, float(scale), pose);

    std::vector<std::vector<size_t>> faces;
    std::vector<int> pinnedVertexIndices;
    const bool preprocessed =
        loadPreprocessedModelData(pathJoin(folder, "data.yml"), templateVertices.size(), faces, pinnedVertexIndices);

    names.clear();
    std::vector<std::string> blendshapesPaths;
    const std::unique_ptr<korvilan::Resource> list = fetch(pathJoin(folder, "list.txt"));
    if (list->good()) {
        loadLinesFromTextFile(list->getStream(), names);
        for (const std::string& name : names) {
            blendshapes_detail::checkPlainEntryName(name, "blendshape name");
            blendshapesPaths.push_back(pathJoin(pathJoin(folder, "blendshapes"), name));
        }
    } else {
        blendshapesPaths.push_back(pathJoin(folder, "right_side.bin"));
    }
    CHECK(blendshapesPaths.size() > 0) << "no blendshape named in " << pathJoin(folder, "list.txt");

    deltaVertices.assign(blendshapesPaths.size(), Points());
    cv::Mat field;
    std::vector<Eigen::MatrixXd> rightSides(blendshapesPaths.size());
    for (size_t blendshapeIndex = 0; blendshapeIndex < blendshapesPaths.size(); ++blendshapeIndex) {
        const std::string& path = blendshapesPaths[blendshapeIndex];
        const std::unique_ptr<korvilan::Resource> rightSide = fetch(path);
        if (rightSide->good()) {
            // Without the set's triangles and pins the right side cannot be solved, and the
            // blendshape would come back without vertices.
            CHECK(preprocessed) << path << " is a preprocessed right side, but " << pathJoin(folder, "data.yml")
                                << " is missing";
            blendshapes_detail::readRightSide(rightSide->getStream(), Eigen::Index(3 * faces.size()), 3,
                                              rightSides[blendshapeIndex]);
            continue;
        }

        Points& shape = deltaVertices[blendshapeIndex];
        std::vector<std::vector<size_t>> shapeFaces;
        {
            const std::unique_ptr<korvilan::Resource> blendshapeMeshResource = fetch(path + ".ply");
            CHECK(blendshapeMeshResource->good()) << path << ".ply";
            morvane::loadModelFromBinPLY(blendshapeMeshResource->getStream(), &shape, nullptr, &shapeFaces, nullptr,
                                         nullptr, nullptr);
        }
        CHECK_EQ(deltaVertices[blendshapeIndex].size(), templateVertices.size()) << path << ".ply";

        const std::unique_ptr<korvilan::Resource> data = fetch(path + ".bin");
        if (data->good()) {
            ensureField(field, templateVertices, shapeFaces, aligned);
            std::vector<float> weights(templateVertices.size(), 1.0f);
            for (size_t i = 0; i < weights.size(); ++i) {
                if (shape[i] == templateVertices[i]) weights[i] = std::numeric_limits<float>::quiet_NaN();
            }
            transferTransform(data->getStream(), field, shape, weights, nullptr);
        } else if (names.empty() || !isEyeBlink(names[blendshapeIndex])) {
            ensureField(field, templateVertices, shapeFaces, aligned);
            moveByField(field, shape);
        } else {
            transferTransform(templateVertices, aligned, shape, shapeFaces, false, 1e-5f, 0.001f, 1e-6f, 1.0f, 0.0f);
        }
    }

    if (preprocessed) {
        transferMeshDeformationBijection(aligned, faces, pinnedVertexIndices, rightSides, deltaVertices);
    }

    const PoseRT inverse = pose.inv();
    const float inverseScale = float(1.0 / scale);
    for (Points& shape : deltaVertices) {
        applyTransform(shape, 1.0f, inverse);
        for (size_t j = 0; j < shape.size(); ++j) shape[j] = shape[j] * inverseScale - vertices[j];
    }
}

void createBinBlendshapes(const std::vector<cv::Point3_<float>>& vertices,
                          const std::vector<cv::Point3_<float>>& templateVertices, const std::string& folder,
                          const std::string& outputFolder) {
    std::vector<std::string> names;
    std::vector<Points> deltaVertices;
    createBlendshapes(vertices, templateVertices, folder, names, deltaVertices);
    saveBinBlendshapes(outputFolder, names, deltaVertices, 1e-4f);
}

void createPLYBlendshapes(const korvilan::Mesh& mesh, const std::vector<cv::Point3_<float>>& templateVertices,
                          const std::string& folder, const std::string& outputFolder) {
    std::vector<std::string> names;
    std::vector<Points> deltaVertices;
    createBlendshapes(mesh.vertices, templateVertices, folder, names, deltaVertices);
    savePLYBlendshapes(mesh, names, deltaVertices, outputFolder);
}

void transferAnimationFromFBX() {}
