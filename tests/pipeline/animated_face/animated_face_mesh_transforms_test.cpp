#include "pipeline/animated_face/animated_face_mesh_transforms.h"

#include "animated_face_fixtures.h"
#include "demo_resources/demo_blendshapes.h"
#include "foundation/resources/resource_encryptor.h"
#include "foundation/resources/resource_policy.h"
#include "foundation/file_system.h"
#include "io/binary_ply.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <json/json.h>
#include <memory>
#include <functional>
#include <random>

namespace {

using Points = std::vector<cv::Point3_<float>>;
using Faces = std::vector<std::vector<size_t>>;
using testing_support::LogCapture;
using testing_support::TempDirTest;

// p -> R (s p) + t, computed in double.
struct Similarity {
    double scale = 1.3;
    cv::Vec3d rvec{0.2, -0.35, 0.1};
    cv::Vec3d t{0.05, -0.02, 0.3};
    cv::Point3_<float> operator()(const cv::Point3_<float>& p) const {
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        const cv::Vec3d q = r * (scale * cv::Vec3d(p.x, p.y, p.z)) + t;
        return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    }
    Points operator()(const Points& points) const {
        Points out;
        for (const auto& p : points) out.push_back((*this)(p));
        return out;
    }
};

// An n x n grid of triangles in the plane z = 0.1 x y.
korvilan::Mesh gridMesh(size_t n, float step) {
    korvilan::Mesh mesh;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const float x = step * float(j), y = step * float(i);
            mesh.vertices.emplace_back(x, y, 0.1f * x * y);
        }
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = 0; j + 1 < n; ++j) {
            mesh.faces.push_back({n * i + j, n * i + j + 1, n * (i + 1) + j + 1});
            mesh.faces.push_back({n * i + j, n * (i + 1) + j + 1, n * (i + 1) + j});
        }
    }
    mesh.verticesWeights.assign(mesh.vertices.size(), 1.0f);
    return mesh;
}

// An NICP template large enough for the avatar contours: random points, one triangle per
// three of them.
struct NicpTemplate {
    Points vertices;
    Faces faces;
    explicit NicpTemplate(size_t count = 3600) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-0.5f, 0.5f);
        for (size_t v = 0; v < count; ++v) vertices.emplace_back(coordinate(random), coordinate(random), coordinate(random));
        for (size_t f = 0; f + 2 < count; f += 3) faces.push_back({f, f + 1, f + 2});
    }
};

double largestError(const Points& got, const Points& wanted) {
    EXPECT_EQ(got.size(), wanted.size());
    double worst = 0;
    for (size_t v = 0; v < got.size() && v < wanted.size(); ++v) worst = std::max(worst, double(cv::norm(got[v] - wanted[v])));
    return worst;
}

std::string failureText(const std::exception_ptr& failure) {
    if (!failure) return "";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
}

const TexturingParams& orukParams() {
    static const TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1, MESH_FORMAT_PLY);
    return params;
}

TEST(InitialTransformMesh, WithoutMatchRecordsTheMeshFollowsAKnownSimilarity) {
    const Similarity similarity;
    korvilan::Mesh mesh = gridMesh(6, 0.05f);
    NicpTemplate nicp;
    // The mesh's vertices are NICP vertices too (weight < 0 marks them as matched).
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        nicp.vertices[v] = mesh.vertices[v];
        mesh.verticesWeights[v] = -1.0f;
    }
    Points transformed = similarity(nicp.vertices);
    const Points wanted = similarity(mesh.vertices);
    ASSERT_FALSE(orukParams().initialTransferSwitch);
    const std::exception_ptr failure =
        korvilan::runInitialTransformMesh(mesh, {}, nicp.vertices, nicp.faces, transformed, orukParams());
    ASSERT_EQ(failureText(failure), "");
    EXPECT_LT(largestError(mesh.vertices, wanted), 1e-4);
    EXPECT_LT(largestError(transformed, similarity(nicp.vertices)), 1e-4);  // contours keep their similar places
}

TEST(InitialTransformMesh, MatchRecordsDriveTheMatchedVertices) {
    const Similarity similarity;
    korvilan::Mesh mesh = gridMesh(6, 0.05f);
    NicpTemplate nicp;
    // Vertex k is the point (0.3, 0.2) of NICP face k; the face corners are NICP vertices.
    std::vector<MatchInfo> matches;
    const cv::Point3_<float> e1(0.04f, 0.01f, 0.0f), e2(-0.01f, 0.03f, 0.02f);
    for (size_t k = 0; k < mesh.vertices.size(); k += 2) {
        const cv::Point3_<float> a = mesh.vertices[k] - 0.3f * e1 - 0.2f * e2;
        const std::vector<size_t>& face = nicp.faces[k];
        nicp.vertices[face[0]] = a;
        nicp.vertices[face[1]] = a + e1;
        nicp.vertices[face[2]] = a + e2;
        matches.push_back({static_cast<int32_t>(k), static_cast<int32_t>(k), 0.3f, 0.2f});
        mesh.verticesWeights[k] = -1.0f;
    }
    Points transformed = similarity(nicp.vertices);
    const Points wanted = similarity(mesh.vertices);
    const std::exception_ptr failure =
        korvilan::runInitialTransformMesh(mesh, matches, nicp.vertices, nicp.faces, transformed, orukParams());
    ASSERT_EQ(failureText(failure), "");
    EXPECT_LT(largestError(mesh.vertices, wanted), 1e-4);
}

TEST(InitialTransformMesh, BrokenInputIsHandedBackBeforeAnythingMoves) {
    const NicpTemplate nicp;
    const struct {
        const char* name;
        std::function<void(std::vector<MatchInfo>&, Faces&, Points&, TexturingParams&)> spoil;
        const char* message;
    } cases[] = {
        {"lengths", [](std::vector<MatchInfo>&, Faces&, Points& t, TexturingParams&) { t.pop_back(); },
         "templateNicpVertices.size() == transformedNicpVertices.size()"},
        {"vertex index", [](std::vector<MatchInfo>& m, Faces&, Points&, TexturingParams&) { m[0].vertexIndex = 36; },
         "match record 0 names vertex 36 of 36"},
        {"face index", [](std::vector<MatchInfo>& m, Faces&, Points&, TexturingParams&) { m[0].templateFaceIndex = -2; },
         "match record 0 names face -2"},
        {"quad face", [](std::vector<MatchInfo>&, Faces& f, Points&, TexturingParams&) { f[3].push_back(0); },
         "templateNicpFaces[matchInfo.templateFaceIndex].size() == 3"},
        {"extra edge", [](std::vector<MatchInfo>& m, Faces&, Points&, TexturingParams& p) {
             m.clear();
             p.additionalEdges = {{2121, 7156}};
         },
         "extra edge (2121, 7156) does not join two of the 36 template vertices"},
    };
    for (const auto& c : cases) {
        korvilan::Mesh mesh = gridMesh(6, 0.05f);
        const Points before = mesh.vertices;
        std::vector<MatchInfo> matches = {{0, 3, 0.1f, 0.1f}};
        Faces faces = nicp.faces;
        Points transformed = nicp.vertices;
        TexturingParams params = orukParams();
        c.spoil(matches, faces, transformed, params);
        const Points transformedBefore = transformed;
        const std::exception_ptr failure =
            korvilan::runInitialTransformMesh(mesh, matches, nicp.vertices, faces, transformed, params);
        EXPECT_NE(failureText(failure).find(c.message), std::string::npos) << c.name << ": " << failureText(failure);
        EXPECT_EQ(mesh.vertices, before) << c.name;
        EXPECT_EQ(transformed, transformedBefore) << c.name;
    }
}

TEST(InitialTransformMesh, BrokenMeshIsHandedBackBeforeAnythingMoves) {
    const NicpTemplate nicp;
    const struct {
        const char* name;
        std::function<void(korvilan::Mesh&)> spoil;
        const char* message;
    } cases[] = {
        {"missing weights", [](korvilan::Mesh& m) { m.verticesWeights.pop_back(); },
         "the mesh needs one weight per vertex"},
        {"corner past the vertices", [](korvilan::Mesh& m) { m.faces.back()[2] = m.vertices.size(); },
         "index < vertexCount (36 vs. 36)"},
    };
    for (const std::vector<MatchInfo>& matches : {std::vector<MatchInfo>{}, std::vector<MatchInfo>{{0, 3, 0.1f, 0.1f}}}) {
        for (const auto& c : cases) {
            korvilan::Mesh mesh = gridMesh(6, 0.05f);
            c.spoil(mesh);
            const Points before = mesh.vertices;
            Points transformed = nicp.vertices;
            const std::exception_ptr failure =
                korvilan::runInitialTransformMesh(mesh, matches, nicp.vertices, nicp.faces, transformed, orukParams());
            EXPECT_NE(failureText(failure).find(c.message), std::string::npos)
                << c.name << " with " << matches.size() << " records: " << failureText(failure);
            EXPECT_EQ(mesh.vertices, before) << c.name;
            EXPECT_EQ(transformed, nicp.vertices) << c.name;
        }
    }
}

Points readPlyVertices(const std::string& path, size_t* faceCount = nullptr) {
    Points vertices;
    Faces faces;
    morvane::loadModelFromBinPLY(path, &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, false);
    if (faceCount) *faceCount = faces.size();
    return vertices;
}

class FinalTransformMesh : public TempDirTest {
protected:
    testing_support::TempResourceFolder resources{false};
};

TEST_F(FinalTransformMesh, ThreePartSubtypeScalesReweldsSeamsAndSavesParts) {
    // The three-part mesh with its part-2 corner at vertex 3 split into a seam copy, vertex 9.
    korvilan::Mesh mesh = animated_face_fixtures::threePartMesh();
    mesh.vertices.push_back(mesh.vertices[3]);
    mesh.verticesWeights.push_back(1.0f);
    mesh.faces[3][0] = 9;
    const Points initialTemplate = mesh.vertices;
    mesh.vertices[9] += cv::Point3_<float>(0.01f, -0.02f, 0.0f);  // the initial stage moved the copies apart
    AnimatedFacePipelineParameters parameters;
    parameters.allowModifyNeck = true;  // rigid projection in place of the regularisation
    parameters.saveFullMesh = true;
    korvilan::Mesh lod;
    const std::exception_ptr failure =
        korvilan::runFinalTransformMesh(mesh, lod, initialTemplate, nullptr, tmp.path(), parameters, orukParams());
    ASSERT_EQ(failureText(failure), "");
    EXPECT_EQ(mesh.vertices[9], mesh.vertices[3]);
    // The projection is rigid: distances are those of the template scaled by 1.25.
    EXPECT_NEAR(cv::norm(mesh.vertices[5] - mesh.vertices[0]), 1.25 * cv::norm(initialTemplate[5] - initialTemplate[0]),
                1e-5);
    EXPECT_NEAR(cv::norm(mesh.vertices[8] - mesh.vertices[1]), 1.25 * cv::norm(initialTemplate[8] - initialTemplate[1]),
                1e-5);
    size_t faces = 0;
    const Points head = readPlyVertices(tmp.file("head.ply"), &faces);
    EXPECT_EQ(faces, 2u);
    const Points mouth = readPlyVertices(tmp.file("mouth.ply"), &faces);
    EXPECT_EQ(faces, 1u);
    ASSERT_EQ(head.size(), 4u);
    ASSERT_EQ(mouth.size(), 3u);
    EXPECT_EQ(mouth[2], head[3]);  // the seam is closed in the files too (mouth holds 7, 8, 9)
    EXPECT_EQ(readPlyVertices(tmp.file("eyes.ply")).size(), 3u);
}

TEST_F(FinalTransformMesh, WithoutSaveResultFilesNothingIsWritten) {
    korvilan::Mesh mesh = animated_face_fixtures::threePartMesh();
    const Points initialTemplate = mesh.vertices;
    AnimatedFacePipelineParameters parameters;
    parameters.saveResultFiles = false;
    parameters.allowModifyNeck = true;
    parameters.haircuts = {"bob"};
    parameters.blendshapes = {"face"};
    korvilan::Mesh lod;
    ASSERT_EQ(failureText(korvilan::runFinalTransformMesh(mesh, lod, initialTemplate, nullptr, tmp.path(), parameters,
                                                          orukParams())),
              "");
    std::vector<std::string> folders, files;
    listContentInDirectory(tmp.path(), &folders, &files, true);
    EXPECT_TRUE(folders.empty() && files.empty());
    EXPECT_NEAR(cv::norm(mesh.vertices[5] - mesh.vertices[0]), 1.25 * cv::norm(initialTemplate[5] - initialTemplate[0]),
                1e-5);
}

TEST_F(FinalTransformMesh, LodMeshIsSavedAndHaircutTemplateIsAligned) {
    korvilan::Mesh mesh = gridMesh(5, 0.1f);
    const Points initialTemplate = mesh.vertices;
    korvilan::Mesh lod = gridMesh(4, 0.13f);
    Points haircutTemplate = Similarity{0.8, {0.1, 0.0, -0.2}, {0.3, 0.1, 0.0}}(initialTemplate);
    AnimatedFacePipelineParameters parameters;
    parameters.haircuts = {"missing/haircut"};
    parameters.needEncryption = false;
    const TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_QV_V1, MESH_FORMAT_PLY);
    LogCapture log;
    ASSERT_EQ(failureText(korvilan::runFinalTransformMesh(mesh, lod, initialTemplate, &haircutTemplate, tmp.path(),
                                                          parameters, params)),
              "");
    // Every weight is positive: the regularisation pins the mesh to the template.
    EXPECT_LT(largestError(mesh.vertices, initialTemplate), 1e-5);
    EXPECT_LT(largestError(haircutTemplate, mesh.vertices), 1e-4);
    size_t faces = 1;
    EXPECT_EQ(readPlyVertices(tmp.file("model.ply"), &faces).size(), lod.vertices.size());
    EXPECT_EQ(faces, 0u);  // positions only
    EXPECT_TRUE(log.contains("Transforming haircuts..."));
}

TEST_F(FinalTransformMesh, FailingBlendshapeSetsAreSkippedAndNamesStayInside) {
    korvilan::Mesh mesh = gridMesh(4, 0.1f);
    const Points initialTemplate = mesh.vertices;
    AnimatedFacePipelineParameters parameters;
    parameters.blendshapes = {"missing", "../../escape"};
    const std::string output = tmp.file("out");
    makeDirectoryWithParents(output);
    korvilan::Mesh lod;
    LogCapture log;
    const TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY);
    TexturingParams noEdges = params;
    noEdges.additionalEdges.clear();
    ASSERT_EQ(failureText(korvilan::runFinalTransformMesh(mesh, lod, initialTemplate, nullptr, output, parameters,
                                                          noEdges)),
              "");
    EXPECT_TRUE(log.contains("Can't create blendshapes set from folder: blendshapes/missing", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("Can't create blendshapes set from folder: ../../escape", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("done."));
    EXPECT_FALSE(doesFileExist(pathJoin(output, "blendshapes.json")));
    std::vector<std::string> folders, files;
    listContentInDirectory(tmp.path(), &folders, &files, true);
    EXPECT_EQ(folders, std::vector<std::string>{"out"});
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(doesFileExist(pathJoin(output, "model.ply")));
}

// The demo folder's 51-shape set over its head template: written under the output folder with
// its index, beside a set that fails alone.
TEST(FinalTransformMeshBlendshapes, SetsAreWrittenWithTheirIndex) {
    testing_support::TempDir resources, output;
    const demo_resources::HeadTemplate head = demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head);
    std::vector<std::string> sets;
    {
        demo_resources::ResourceFolderWriter writer(resources.path());
        sets = demo_resources::writeDemoBlendshapeSets(writer, head);
    }
    ASSERT_EQ(sets, std::vector<std::string>{"brolt/mobile_51"});
    korvilan::ScopedResourceManager store(std::make_unique<korvilan::ResourceManagerFilesystem>(
        resources.path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));

    korvilan::Mesh mesh;
    mesh.vertices = head.vertices;
    mesh.faces = head.faces;
    mesh.verticesWeights.assign(mesh.vertices.size(), 1.0f);
    AnimatedFacePipelineParameters parameters;
    parameters.blendshapes = {"brolt/missing", "brolt/mobile_51"};
    TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY);
    params.additionalEdges.clear();
    korvilan::Mesh lod;
    LogCapture log;
    ASSERT_EQ(failureText(korvilan::runFinalTransformMesh(mesh, lod, head.vertices, nullptr, output.path(), parameters,
                                                          params)),
              "");
    EXPECT_TRUE(log.contains("Can't create blendshapes set from folder: blendshapes/brolt/missing", google::GLOG_ERROR));
    std::ifstream in(pathJoin(output.path(), "blendshapes.json"));
    Json::Value index;
    in >> index;
    EXPECT_EQ(index.getMemberNames(), std::vector<std::string>{"brolt/mobile_51"});
    EXPECT_EQ(index["brolt/mobile_51"].asString(), "blendshapes/brolt/mobile_51");
    std::vector<std::string> files;
    listFilesInDirectory(pathJoin(output.path(), "blendshapes/brolt/mobile_51"), files);
    EXPECT_EQ(files.size(), 51u);
    EXPECT_TRUE(doesFileExist(pathJoin(output.path(), "blendshapes/brolt/mobile_51/eyeBlinkLeft.bin"))) << files.front();
}

}  // namespace

// The single-threaded variant over a grid whose NICP template does not move: one decomposition
// component, eye colours of a grey photo, positions-only "model.ply".
class TransformAndDecomposition : public TempDirTest {
protected:
    testing_support::TempResourceFolder resources{false};
    korvilan::Mesh mesh = gridMesh(5, 0.05f);
    NicpTemplate nicp{300};
    cv::Mat photo = cv::Mat(30, 90, CV_8UC3, cv::Scalar(90, 120, 150));
    std::vector<cv::Point_<float>> landmarks = eyeLandmarks();

    static std::vector<cv::Point_<float>> eyeLandmarks() {
        std::vector<cv::Point_<float>> points(68, cv::Point_<float>(0, 0));
        for (const auto& eye : {std::make_pair(36, 5.0f), std::make_pair(42, 45.0f)}) {
            const float x0 = eye.second;
            const cv::Point_<float> e[6] = {{x0, 10}, {x0 + 10, 5}, {x0 + 20, 5}, {x0 + 30, 10}, {x0 + 20, 15}, {x0 + 10, 15}};
            for (int i = 0; i < 6; ++i) points[size_t(eye.first + i)] = e[i];
        }
        return points;
    }

    // Count, sample count, names, then the samples (all vertices), the mean and a component.
    void putDecomposition() const {
        std::string data = "1\n" + std::to_string(mesh.vertices.size()) + "\nsmile\n";
        for (int32_t v = 0; v < static_cast<int32_t>(mesh.vertices.size()); ++v)
            data.append(reinterpret_cast<const char*>(&v), 4);
        data.append(reinterpret_cast<const char*>(mesh.vertices.data()), mesh.vertices.size() * 12);
        const Points component(mesh.vertices.size(), cv::Point3_<float>(0, 0, 0.01f));
        data.append(reinterpret_cast<const char*>(component.data()), component.size() * 12);
        resources.put("templates/blendshapes.bin", data);
    }
};

TEST_F(TransformAndDecomposition, WritesCoefficientsWithEyeColoursAndTheMesh) {
    putDecomposition();
    korvilan::runTransformAndDecomposition(mesh, nicp.vertices, nicp.faces, nicp.vertices, photo, landmarks,
                                          tmp.path(), false);
    std::ifstream in(tmp.file("coeffs.json"));
    Json::Value coefficients;
    in >> coefficients;
    for (const char* name : {"smile", "scale", "rigidPoseRvecX", "rigidPoseTvecZ", "eyesIrisColorBlue",
                             "eyesIrisColorGreen", "eyesIrisColorRed", "eyesScleraColorBlue", "eyesScleraColorGreen",
                             "eyesScleraColorRed"}) {
        EXPECT_TRUE(coefficients.isMember(name)) << name;
    }
    EXPECT_NEAR(coefficients["eyesIrisColorBlue"].asDouble(), 90.0, 1e-9);
    EXPECT_NEAR(coefficients["eyesScleraColorRed"].asDouble(), 150.0, 1e-9);
    size_t faces = 1;
    EXPECT_EQ(readPlyVertices(tmp.file("model.ply"), &faces), mesh.vertices);
    EXPECT_EQ(faces, 0u);
}

TEST_F(TransformAndDecomposition, FailuresThrowBeforeAnythingIsWritten) {
    Points shorter = nicp.vertices;
    shorter.pop_back();
    EXPECT_CHECK_FAILURE(korvilan::runTransformAndDecomposition(mesh, nicp.vertices, nicp.faces, shorter, photo,
                                                                landmarks, tmp.path(), false),
                         "templateNicpVertices.size() == transformedNicpVertices.size()");
    EXPECT_CHECK_FAILURE(korvilan::runTransformAndDecomposition(mesh, nicp.vertices, nicp.faces, nicp.vertices, photo,
                                                                landmarks, tmp.path(), false),
                         "missing resource templates/blendshapes.bin");
    EXPECT_FALSE(doesFileExist(tmp.file("coeffs.json")));
    EXPECT_FALSE(doesFileExist(tmp.file("model.ply")));
}
