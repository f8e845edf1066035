// Mesh retopology end to end: the templates read from a resource folder (the NICP template of
// 14,440 faces, a full template of 5,120 faces with a 512 x 512 texture), the reconstructed
// head the ellipsoid of the 256 x 256 cylinder grid (65,538 vertices) in a frame of its own,
// the fast non-rigid ICP and the deformation transfer.
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/retopology/mesh_retopology.h"

#include "fitting_fixtures.h"
#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"
#include "io/binary_ply.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

const std::array<double, 3> kRadii = {0.09, 0.115, 0.1};

// A plain resource folder in a temporary directory with both templates and the texture.
class TemplateFolder {
public:
    TemplateFolder() {
        char pattern[] = "/tmp/plenmor_retopology_XXXXXX";
        root_ = mkdtemp(pattern);
        store_ = std::make_unique<korvilan::ScopedResourceManager>(
            std::make_unique<korvilan::ResourceManagerFilesystem>(root_, new korvilan::ResourcePolicyPlain()));
        nicp = fitting_fixtures::trimmedTemplate(14440);
        korvilan::Mesh full = fitting_fixtures::sphere(4, 0.1f);
        fitting_fixtures::setSphericalUv(full, 0.1f);
        put("template_nicp.ply", nicp, "", &nicp.verticesWeights);
        put("template_full.ply", full, "skin.png", nullptr);
        cv::imwrite(root_ + "/source.png", cv::Mat(512, 512, CV_8UC3, cv::Scalar(140, 170, 220)));
        store_->manager().putResource("templates/bench/skin.png", root_ + "/source.png");
    }
    ~TemplateFolder() {
        store_.reset();
        std::filesystem::remove_all(root_);
    }

    korvilan::Mesh nicp;

private:
    void put(const std::string& name, const korvilan::Mesh& mesh, const std::string& texture,
             const std::vector<float>* weights) {
        const std::string source = root_ + "/source.ply";
        morvane::saveModelToBinPLY(source, &mesh.vertices, nullptr, &mesh.faces,
                                   mesh.parametrization.uvMapping.empty() ? nullptr : &mesh.parametrization.uvMapping,
                                   texture, nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, false, nullptr, weights);
        store_->manager().putResource("templates/bench/" + name, source);
    }

    std::string root_;
    std::unique_ptr<korvilan::ScopedResourceManager> store_;
};

void BM_MeshRetopology(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    TemplateFolder folder;
    korvilan::Mesh head = fitting_fixtures::ellipsoidHead(256, 256, kRadii);
    PoseRT frame;
    frame.setRvec(0.2, -0.4, 0.1);
    frame.setTvec(0.3, -1.0, 2.0);
    applyTransform(head.vertices, 2.5f, frame);
    std::vector<cv::Point3_<float>> templateLandmarks, headLandmarks;
    getNicpLandmarks(folder.nicp.vertices, folder.nicp.faces, templateLandmarks);
    for (const auto& l : templateLandmarks) headLandmarks.push_back(fitting_fixtures::toEllipsoid(l, 0.1f, kRadii));
    applyTransform(headLandmarks, 2.5f, frame);
    const HeadPipelineInternalParameters internal(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE);
    for (auto _ : state) {
        std::vector<cv::Point3_<float>> loaded;
        korvilan::Mesh fitted;
        runMeshRetopology(head, headLandmarks, "templates/bench", loaded, fitted, internal);
        benchmark::DoNotOptimize(fitted.vertices.data());
    }
    state.counters["head_vertices"] = double(head.vertices.size());
}

}  // namespace

BENCHMARK(BM_MeshRetopology)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
