// Adapter to the screened Poisson reconstruction kit.
// Based on: Kazhdan, Hoppe. Screened Poisson Surface Reconstruction. ACM ToG 32(3), 2013.
#include "mesh/poisson_reconstruction.h"

#include <omp.h>

#include <cmath>
#include <memory>

#include "foundation/check.h"
#include "platform/poisson/fem_tree.h"
#include "platform/poisson/iso_surface_extractor.h"

namespace korvilan {
namespace {

// One table serves the whole process, so a value written through poissonReconSettings() stays in
// force for later reconstructions too.
PoissonReconSettings g_poissonReconSettings;

// Sets the OpenMP thread count for one reconstruction and, however the call ends, sets it to
// OpenCV's count read before.
class OmpThreadScope {
public:
    // The OpenCV count is stored before omp_set_num_threads runs, because an OpenCV built on
    // OpenMP can report OpenMP's own setting. With threads at 0 or below, neither the constructor
    // nor the destructor touches OpenMP.
    explicit OmpThreadScope(int threads) : active_(threads >= 1), opencvThreads_(cv::getNumThreads()) {
        if (active_) omp_set_num_threads(threads);
    }
    ~OmpThreadScope() {
        // omp_set_num_threads needs a positive argument, hence the floor of 1.
        if (active_) omp_set_num_threads(opencvThreads_ >= 1 ? opencvThreads_ : 1);
    }
    // A copy would run the destructor a second time and set the thread count again.
    OmpThreadScope(const OmpThreadScope&) = delete;
    OmpThreadScope& operator=(const OmpThreadScope&) = delete;

private:
    bool active_;
    int opencvThreads_;
};

void clearOutputs(std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces) {
    if (vertices != nullptr) vertices->clear();
    if (faces != nullptr) faces->clear();
}

// Returns true on failure, so a caller can log and leave in a single if statement.
bool warnOnFailure(PoissonRecon::Status status, const char* step) {
    if (status == PoissonRecon::Status::kOk) return false;
    LOG(WARNING) << "Poisson reconstruction: " << step << ": " << PoissonRecon::statusText(status);
    return true;
}

void ExtractMesh(std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                 const PoissonRecon::FEMTree& tree, float isoValue, const PoissonRecon::XForm& unitCubeToModel) {
    const PoissonReconSettings& s = poissonReconSettings();
    PoissonRecon::ExtractOptions options;
    // These two options are the negation of their flags: with neither flag raised, the non-linear
    // fit and the added barycenters are both on.
    options.nonLinearFit = !s.LinearFit.set;
    options.addBarycenter = !s.NonManifold.set;
    options.polygonMesh = s.PolygonMesh.set;
    PoissonRecon::IsoSurfaceMesh mesh;
    if (warnOnFailure(PoissonRecon::IsoSurfaceExtractor::Extract(tree, isoValue, options, &mesh), "extraction")) {
        clearOutputs(vertices, faces);
        return;
    }
    if (vertices != nullptr) {
        vertices->resize(mesh.vertexCount());
        for (size_t i = 0; i < mesh.vertexCount(); ++i) {
            float p[3];
            // mesh.points packs three floats per vertex, so vertex 2 starts at element 6. The
            // points are in unit-cube coordinates until this transform.
            unitCubeToModel.applyPoint(&mesh.points[3 * i], p);
            (*vertices)[i] = cv::Point3_<float>(p[0], p[1], p[2]);
        }
    }
    if (faces != nullptr) {
        faces->clear();
        faces->resize(mesh.polygonCount());
        // polygonStart[f] and polygonStart[f + 1] bound the corners of polygon f: starts 0, 3, 6
        // give polygon 1 the corners 3 to 5.
        for (size_t f = 0; f < mesh.polygonCount(); ++f)
            (*faces)[f].assign(mesh.corners.begin() + mesh.polygonStart[f], mesh.corners.begin() + mesh.polygonStart[f + 1]);
    }
}

// Returns 1 on failure as well as on success; a failed step shows as cleared outputs and a logged
// warning. The two clouds must have equal length, which the caller checks.
int Execute(const std::vector<cv::Point3_<float>>& cloud, const std::vector<cv::Point3_<float>>& normals,
            std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces) {
    const PoissonReconSettings& s = poissonReconSettings();
    const int depth = s.Depth.value;
    auto tree = std::make_unique<PoissonRecon::FEMTree>(depth);

    std::vector<PoissonRecon::InputPoint> records(cloud.size());
    for (size_t i = 0; i < cloud.size(); ++i) {
        records[i] = {{cloud[i].x, cloud[i].y, cloud[i].z}, {normals[i].x, normals[i].y, normals[i].z}};
    }
    PoissonRecon::XForm modelToUnitCube = PoissonRecon::XForm::identity();
    // The default Width of 0 and Scale of 1.1 take this branch. Otherwise the transform stays the
    // identity and the points are used as unit-cube coordinates directly.
    if (s.Width.value <= 0.0f && s.Scale.value > 0.0f) {
        PoissonRecon::XForm framing;
        size_t farPoints = 0;
        // An empty cloud has no records[0] to take an address from, so null goes in with a count
        // of 0.
        if (warnOnFailure(PoissonRecon::GetPointXForm(records.empty() ? nullptr : records[0].position, records.size(), 6,
                                                      s.Scale.value, &framing, &farPoints),
                          "framing the cloud")) {
            clearOutputs(vertices, faces);
            return 1;
        }
        if (farPoints > 0)
            LOG(WARNING) << "Poisson reconstruction: " << farPoints << " far outlying points left out";
        modelToUnitCube = framing * modelToUnitCube;
    }
    const float confidence = s.Confidence.value;
    // May rewrite the normal in place. With confidence 0, (0, 0, 2) becomes (0, 0, 1) with weight
    // 1; with confidence 1 it keeps its length and gets weight 2. A zero or NaN normal gets -1,
    // the mark for a point to drop. The squares are summed in double so that large float
    // components do not overflow.
    const auto weight = [confidence](float n[3]) {
        const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        if (l == 0.0 || std::isnan(l)) return -1.0f;
        if (confidence > 0.0f) return static_cast<float>(std::pow(l, double(confidence)));
        for (int a = 0; a < 3; ++a) n[a] = static_cast<float>(n[a] / l);
        return 1.0f;
    };
    if (warnOnFailure(tree->initialize(records.data(), records.size(), modelToUnitCube, weight), "samples")) {
        clearOutputs(vertices, faces);
        return 1;
    }
    const PoissonRecon::XForm unitCubeToModel = modelToUnitCube.inverse();
    // Nothing below reads the records, so their memory is given back before the solve.
    records.clear();
    records.shrink_to_fit();

    // Without an explicit kernel depth it follows the tree depth: 8 gives 6.
    const int kernelDepth = s.KernelDepth.set ? s.KernelDepth.value.load() : depth - 2;
    tree->setDensityEstimator(kernelDepth, s.SamplesPerNode.value);
    const float confidenceBias = s.ConfidenceBias.value;
    PoissonRecon::FEMTree::DepthBias bias;
    if (confidenceBias > 0.0f)
        bias = [confidenceBias](double w) {
            // This is the base-4 logarithm scaled by the bias: w = 16 gives twice confidenceBias.
            return static_cast<float>(confidenceBias * std::log(w) / std::log(4.0));
        };
    double pointWeightValue = 0.0;
    // Runs between setting and releasing the density estimator, and fills pointWeightValue, which
    // solveSystem needs below.
    tree->setNormalField(bias, &pointWeightValue);
    tree->releaseDensityEstimator();
    tree->finalizeForMultigrid(s.FullDepth.value);

    PoissonRecon::SolverInfo info;
    info.iters = s.Iters.value;
    info.cgAccuracy = static_cast<double>(s.CGSolverAccuracy.value);
    info.baseDepth = s.BaseDepth.value;
    info.baseVCycles = s.BaseVCycles.value;
    const float pointWeight = s.PointWeight.value;
    tree->solveSystem(info, pointWeight > 0.0f ? pointWeight * pointWeightValue : 0.0);

    // Iso value: the weighted mean of the solution at the samples, each in its own slot and
    // summed in sample order, so it does not depend on the thread count.
    const std::vector<PoissonRecon::NodeAndPointSample>& samples = tree->samples();
    std::vector<double> sampleWeight(samples.size(), 0.0), sampleValue(samples.size(), 0.0);
#pragma omp parallel for schedule(static)
    for (long long j = 0; j < static_cast<long long>(samples.size()); ++j) {
        const PoissonRecon::NodeAndPointSample& sample = samples[static_cast<size_t>(j)];
        const double w = sample.weight;
        // Written as a negation so that a NaN weight is skipped too; the slots of a skipped sample
        // stay 0 and add nothing to either sum.
        if (!(w > 0.0)) continue;
        // The stored position is a weighted sum, so dividing by the weight gives the mean point: x
        // sum 1.0 at weight 2 is 0.5.
        const double p[3] = {sample.position[0] / w, sample.position[1] / w, sample.position[2] / w};
        sampleWeight[static_cast<size_t>(j)] = w;
        sampleValue[static_cast<size_t>(j)] = w * tree->value(p);
    }
    double valueSum = 0.0, weightSum = 0.0;
    for (size_t j = 0; j < samples.size(); ++j) {
        valueSum += sampleValue[j];
        weightSum += sampleWeight[j];
    }
    const float isoValue = static_cast<float>(valueSum / weightSum);
    // samples refers to the tree's own list, so it must not be read after this call.
    tree->releaseSamples();

    ExtractMesh(vertices, faces, *tree, isoValue, unitCubeToModel);
    return 1;
}

}  // namespace

// Replaces the default of 1 for Threads once the member initialisers have run.
PoissonReconSettings::PoissonReconSettings() { Threads.value = omp_get_num_procs(); }

PoissonReconSettings& poissonReconSettings() { return g_poissonReconSettings; }

void computeMesh_cuttingEdge(const std::vector<cv::Point3_<float>>& cloud,
                             const std::vector<cv::Point3_<float>>& normals,
                             std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                             int threads) {
    CHECK_EQ(cloud.size(), normals.size());
    OmpThreadScope scope(threads);
    // Must precede Execute: the table's default of 0 would give the solver a point weight of 0.
    poissonReconSettings().PointWeight.value = 2.0f;
    Execute(cloud, normals, vertices, faces);
}

}  // namespace korvilan
