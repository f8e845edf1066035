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

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>

namespace {

using Points = std::vector<cv::Point3_<float>>;

std::unique_ptr<korvilan::Resource> fetch(const std::string& name) {
    return korvilan::ResourceManager::getInstance()->getResource(name);
}

// How one blendshape reaches the avatar.
enum class Route { RightSide, Data, Field, OwnMesh };

// body(i) for every blendshape without a failure yet, in parallel; what body(i) throws is kept
// in failures[i].
template <typename Body>
void forEachBlendshape(size_t count, std::vector<std::exception_ptr>& failures, const Body& body) {
    cv::parallel_for_(cv::Range(0, int(count)), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const size_t i = size_t(r);
            if (failures[i]) continue;
            try {
                body(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    });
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

    // Each blendshape is read and carried on its own, in parallel; the field is made between
    // the two loops from the first blendshape that needs it, and the failure the serial order
    // would meet first is the one rethrown.
    const size_t count = blendshapesPaths.size();
    deltaVertices.assign(count, Points());
    std::vector<Eigen::MatrixXd> rightSides(count);
    std::vector<Route> routes(count, Route::RightSide);
    std::vector<std::vector<std::vector<size_t>>> shapeFaces(count);
    std::vector<std::unique_ptr<korvilan::Resource>> data(count);
    std::vector<std::exception_ptr> failures(count);
    forEachBlendshape(count, failures, [&](size_t blendshapeIndex) {
        const std::string& path = blendshapesPaths[blendshapeIndex];
        const std::unique_ptr<korvilan::Resource> rightSide = fetch(path);
        if (rightSide->good()) {
            // Without the set's triangles and pins the right side cannot be solved, and the
            // blendshape would come back without vertices.
            CHECK(preprocessed) << path << " is a preprocessed right side, but " << pathJoin(folder, "data.yml")
                                << " is missing";
            blendshapes_detail::readRightSide(rightSide->getStream(), Eigen::Index(3 * faces.size()), 3,
                                              rightSides[blendshapeIndex]);
            return;
        }
        {
            const std::unique_ptr<korvilan::Resource> blendshapeMeshResource = fetch(path + ".ply");
            CHECK(blendshapeMeshResource->good()) << path << ".ply";
            morvane::loadModelFromBinPLY(blendshapeMeshResource->getStream(), &deltaVertices[blendshapeIndex],
                                         nullptr, &shapeFaces[blendshapeIndex], nullptr, nullptr, nullptr);
        }
        CHECK_EQ(deltaVertices[blendshapeIndex].size(), templateVertices.size()) << path << ".ply";
        std::unique_ptr<korvilan::Resource>& shapeData = data[blendshapeIndex];
        shapeData = fetch(path + ".bin");
        Route& route = routes[blendshapeIndex];
        if (shapeData->good()) {
            route = Route::Data;
        } else {
            shapeData.reset();
            route = names.empty() || !isEyeBlink(names[blendshapeIndex]) ? Route::Field : Route::OwnMesh;
        }
    });

    cv::Mat field;
    for (size_t i = 0; i < count; ++i) {
        if (failures[i]) break;  // the serial order fails here before any field is made
        if (routes[i] != Route::Data && routes[i] != Route::Field) continue;
        try {
            extractHeadTransform(templateVertices, shapeFaces[i], aligned, field);
        } catch (...) {
            failures[i] = std::current_exception();
        }
        break;
    }

    forEachBlendshape(count, failures, [&](size_t i) {
        Points& shape = deltaVertices[i];
        switch (routes[i]) {
            case Route::RightSide: return;
            case Route::Data: {
                std::vector<float> weights(templateVertices.size(), 1.0f);
                for (size_t j = 0; j < weights.size(); ++j) {
                    if (shape[j] == templateVertices[j]) weights[j] = std::numeric_limits<float>::quiet_NaN();
                }
                transferTransform(data[i]->getStream(), field, shape, weights, nullptr);
                break;
            }
            case Route::Field: moveByField(field, shape); break;
            case Route::OwnMesh:
                transferTransform(templateVertices, aligned, shape, shapeFaces[i], false, 1e-5f, 0.001f, 1e-6f, 1.0f,
                                  0.0f);
                break;
        }
        data[i].reset();
        std::vector<std::vector<size_t>>().swap(shapeFaces[i]);
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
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
